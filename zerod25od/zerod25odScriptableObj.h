// The instance's scriptable object: the page's only way into the plug-in.
//
// CScriptableObjBase maps the NPRuntime class callbacks onto virtual operations; the browser
// sees only the NPObject embedded right behind the virtual-table pointer. CScriptableObj offers
// the page methods and no properties.
#pragma once

#include <windows.h>

#include "npapi/npfunctions.h"
#include "npapi/npruntime.h"

class CMainCtrl;

class CScriptableObjBase {
 public:
  explicit CScriptableObjBase(NPP npp);
  virtual ~CScriptableObjBase();
  CScriptableObjBase(const CScriptableObjBase&) = delete;
  CScriptableObjBase& operator=(const CScriptableObjBase&) = delete;

  // Virtual slots in this order; the base answers false everywhere.
  virtual void Invalidate();
  virtual bool HasMethod(NPIdentifier name);
  virtual bool Invoke(NPIdentifier name, const NPVariant* pArgs, uint32_t argCount,
                      NPVariant* pResult);
  virtual bool InvokeDefault(const NPVariant* pArgs, uint32_t argCount, NPVariant* pResult);
  virtual bool HasProperty(NPIdentifier name);
  virtual bool GetProperty(NPIdentifier name, NPVariant* pResult);
  virtual bool SetProperty(NPIdentifier name, const NPVariant* pValue);
  virtual bool RemoveProperty(NPIdentifier name);

  // What the browser holds, and the object behind it (the NPObject follows the table pointer).
  NPObject* GetNPObject() { return &m_npObject; }
  static CScriptableObjBase* FromNPObject(NPObject* pObject);
  // Bytes between the object's start and its NPObject: the virtual-table pointer.
  static constexpr size_t kNPObjectOffset = sizeof(void*);

  NPP GetInstance() const { return m_npp; }

 protected:
  NPObject m_npObject;
  NPP m_npp;
};

class CScriptableObj : public CScriptableObjBase {
 public:
  // Fetches the method identifiers and takes the instance's controller (pdata).
  explicit CScriptableObj(NPP npp);
  ~CScriptableObj() override;

  bool HasMethod(NPIdentifier name) override;
  bool Invoke(NPIdentifier name, const NPVariant* pArgs, uint32_t argCount,
              NPVariant* pResult) override;
  // "Access Denied".
  bool InvokeDefault(const NPVariant* pArgs, uint32_t argCount, NPVariant* pResult) override;
  bool HasProperty(NPIdentifier name) override;
  bool GetProperty(NPIdentifier name, NPVariant* pResult) override;
  bool SetProperty(NPIdentifier name, const NPVariant* pValue) override;

  CMainCtrl* GetMainCtrl() const { return m_pMainCtrl; }
  // The controller is going away while the page may still hold the object: its methods then
  // answer false instead of reaching a freed controller.
  void DetachMainCtrl() { m_pMainCtrl = NULL; }

  // Class operations in progress: a deallocation asked for meanwhile waits for the outermost
  // one, which then deletes the object (LeaveCall answers true).
  void EnterCall() { ++m_nCallDepth; }
  bool LeaveCall() { return --m_nCallDepth == 0 && m_bDeallocated; }
  bool InCall() const { return m_nCallDepth > 0; }
  void DeferDeallocation() { m_bDeallocated = true; }

 private:
  // The page method nMethod on the controller, with checked arguments.
  bool CallMethod(CMainCtrl* pMainCtrl, int nMethod, const NPVariant* pArgs, NPVariant* pResult);

  CMainCtrl* m_pMainCtrl;  // not owned
  int m_nCallDepth;
  bool m_bDeallocated;
};

// The class record handed to NPN_CreateObject for the instance's scriptable object.
NPClass* GetScriptableObjClass();

// The script result of a page method called with an argument of the wrong type.
constexpr int32_t kScriptArgumentTypeError = static_cast<int32_t>(0x8000FFFF);
