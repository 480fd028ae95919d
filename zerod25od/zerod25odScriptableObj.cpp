// The instance's scriptable object: class callbacks, method identifiers and the page methods.
#include "zerod25od/zerod25odScriptableObj.h"

#include <new>

#include "diagnostics/LogReport.h"
#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/npngate.h"
#include "zerod25od/EntryGuard.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

enum EMethod {
  eMethodStart,
  eMethodStop,
  eMethodSearch,
  eMethodGetProtectMode,
  eMethodSetInitProtectLevel,
  eMethodSkipVerify,
  eMethodSetParam,
  eMethodGetParam,
  eMethodGetText2,
  eMethodGetText3,
  eMethodGetText4,
  eMethodCount,
  eMethodNone = -1
};

struct CMethodInfo {
  const char* pszName;
  uint32_t nArgCount;
};

const CMethodInfo kMethods[eMethodCount] = {
    {"Start", 0},
    {"Stop", 0},
    {"Search", 0},
    {"GetProtectMode", 0},
    {"SetInitProtectLevel", 1},
    {"SkipVerify", 1},
    {"SetParam", 2},
    {"GetParam", 1},
    {"GetText2", 1},
    {"GetText3", 2},
    {"GetText4", 2},
};

// Fetched afresh by every construction; the newest values count.
NPIdentifier g_pMethodIds[eMethodCount];

const char kAccessDenied[] = "Access Denied";

EMethod FindMethod(NPIdentifier name) {
  if (name == NULL) return eMethodNone;
  for (int i = 0; i < eMethodCount; ++i) {
    if (g_pMethodIds[i] == name) return static_cast<EMethod>(i);
  }
  return eMethodNone;
}

// An int32, or a double truncated toward zero; FALSE for anything else.
BOOL TryNPVariantToNumber(const NPVariant& npValue, int& nValue) {
  double dValue = 0;
  if (TryNPVariantToInt32(npValue, nValue)) return TRUE;
  if (!TryNPVariantToDouble(npValue, dValue)) return FALSE;
  nValue = TruncateDoubleToInt32(dValue);
  return TRUE;
}

bool AnswerInt(NPVariant* pResult, int32_t nValue) {
  INT32_TO_NPVARIANT(nValue, *pResult);
  return true;
}

bool AnswerTypeError(NPVariant* pResult) { return AnswerInt(pResult, kScriptArgumentTypeError); }

// --- Class callbacks ----------------------------------------------------------------------------

// Every object of this class is a CScriptableObj (Allocate makes them).
CScriptableObj* ObjectOf(NPObject* npobj) {
  return static_cast<CScriptableObj*>(CScriptableObjBase::FromNPObject(npobj));
}

// One class operation: the object stays alive for its length, even when the instance ends
// meanwhile and its last reference goes (the deallocation then happens here).
class CObjectCall {
 public:
  explicit CObjectCall(NPObject* npobj) : m_pObj(ObjectOf(npobj)) {
    if (m_pObj != NULL) m_pObj->EnterCall();
  }
  ~CObjectCall() {
    if (m_pObj != NULL && m_pObj->LeaveCall()) delete m_pObj;
  }
  CObjectCall(const CObjectCall&) = delete;
  CObjectCall& operator=(const CObjectCall&) = delete;
  CScriptableObj* Get() const { return m_pObj; }

 private:
  CScriptableObj* m_pObj;
};

NPObject* Allocate(NPP npp, NPClass* /*aClass*/) {
  return GuardEntry<NPObject*>("allocate", NULL, [&]() -> NPObject* {
    CScriptableObj* pObj = new (std::nothrow) CScriptableObj(npp);
    return pObj != NULL ? pObj->GetNPObject() : NULL;
  });
}

void Deallocate(NPObject* npobj) {
  GuardVoid("deallocate", [&] {
    CScriptableObj* pObj = ObjectOf(npobj);
    if (pObj == NULL) return;
    if (pObj->InCall()) {
      pObj->DeferDeallocation();
    } else {
      delete pObj;
    }
  });
}

void Invalidate(NPObject* npobj) {
  GuardVoid("invalidate", [&] {
    CObjectCall call(npobj);
    if (call.Get() != NULL) call.Get()->Invalidate();
  });
}

bool HasMethod(NPObject* npobj, NPIdentifier name) {
  return GuardEntry("hasMethod", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->HasMethod(name);
  });
}

bool Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
  return GuardEntry("invoke", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->Invoke(name, args, argCount, result);
  });
}

bool InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  return GuardEntry("invokeDefault", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->InvokeDefault(args, argCount, result);
  });
}

bool HasProperty(NPObject* npobj, NPIdentifier name) {
  return GuardEntry("hasProperty", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->HasProperty(name);
  });
}

bool GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
  return GuardEntry("getProperty", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->GetProperty(name, result);
  });
}

bool SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
  return GuardEntry("setProperty", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->SetProperty(name, value);
  });
}

bool RemoveProperty(NPObject* npobj, NPIdentifier name) {
  return GuardEntry("removeProperty", false, [&] {
    CObjectCall call(npobj);
    return call.Get() != NULL && call.Get()->RemoveProperty(name);
  });
}

NPClass g_scriptableObjClass = {
    1,           Allocate,    Deallocate,  Invalidate,     HasMethod, Invoke, InvokeDefault,
    HasProperty, GetProperty, SetProperty, RemoveProperty, NULL,      NULL,
};

}  // namespace

NPClass* GetScriptableObjClass() { return &g_scriptableObjClass; }

// --- CScriptableObjBase -------------------------------------------------------------------------

// The table pointer, then the NPObject, then the instance, with nothing between them (members
// of one access level lie in declaration order).
static_assert(sizeof(CScriptableObjBase) ==
                  CScriptableObjBase::kNPObjectOffset + sizeof(NPObject) + sizeof(NPP),
              "script object: table pointer, NPObject, instance");
static_assert(sizeof(void*) != 4 || sizeof(CScriptableObjBase) == 16, "32-bit script object");

CScriptableObjBase::CScriptableObjBase(NPP npp) : m_npObject(), m_npp(npp) {}

CScriptableObjBase::~CScriptableObjBase() {}

CScriptableObjBase* CScriptableObjBase::FromNPObject(NPObject* pObject) {
  if (pObject == NULL) return NULL;
  return reinterpret_cast<CScriptableObjBase*>(reinterpret_cast<char*>(pObject) - kNPObjectOffset);
}

void CScriptableObjBase::Invalidate() {}

bool CScriptableObjBase::HasMethod(NPIdentifier /*name*/) { return false; }

bool CScriptableObjBase::Invoke(NPIdentifier /*name*/, const NPVariant* /*pArgs*/,
                                uint32_t /*argCount*/, NPVariant* /*pResult*/) {
  return false;
}

bool CScriptableObjBase::InvokeDefault(const NPVariant* /*pArgs*/, uint32_t /*argCount*/,
                                       NPVariant* /*pResult*/) {
  return false;
}

bool CScriptableObjBase::HasProperty(NPIdentifier /*name*/) { return false; }

bool CScriptableObjBase::GetProperty(NPIdentifier /*name*/, NPVariant* /*pResult*/) {
  return false;
}

bool CScriptableObjBase::SetProperty(NPIdentifier /*name*/, const NPVariant* /*pValue*/) {
  return false;
}

bool CScriptableObjBase::RemoveProperty(NPIdentifier /*name*/) { return false; }

// --- CScriptableObj -----------------------------------------------------------------------------

CScriptableObj::CScriptableObj(NPP npp)
    : CScriptableObjBase(npp), m_pMainCtrl(NULL), m_nCallDepth(0), m_bDeallocated(false) {
  for (int i = 0; i < eMethodCount; ++i) {
    g_pMethodIds[i] = NPN_GetStringIdentifier(kMethods[i].pszName);
  }
  if (npp != NULL) m_pMainCtrl = static_cast<CMainCtrl*>(npp->pdata);
  LOG_ASSERT(m_pMainCtrl != NULL);
}

CScriptableObj::~CScriptableObj() { m_pMainCtrl = NULL; }

bool CScriptableObj::HasMethod(NPIdentifier name) { return FindMethod(name) != eMethodNone; }

bool CScriptableObj::Invoke(NPIdentifier name, const NPVariant* pArgs, uint32_t argCount,
                            NPVariant* pResult) {
  const EMethod eMethod = FindMethod(name);
  if (eMethod == eMethodNone) return false;

  LOG_ASSERT(pArgs != NULL);
  LOG_ASSERT(pResult != NULL);
  LOG_ASSERT(m_pMainCtrl != NULL);
  const uint32_t nArgCount = kMethods[eMethod].nArgCount;
  if (pResult == NULL || m_pMainCtrl == NULL || m_pMainCtrl->IsEnded() ||
      argCount != nArgCount || (nArgCount > 0 && pArgs == NULL)) {
    return false;
  }

  // Page script run by the call (getters, the engine reading the field) may end the instance:
  // the controller finishes its teardown when the call returns, and the page gets the answer
  // of an ended instance, without the result.
  CMainCtrl* pMainCtrl = m_pMainCtrl;
  bool bAnswer = false;
  bool bEnded = false;
  {
    CMainCtrlCall call(pMainCtrl);
    bAnswer = CallMethod(pMainCtrl, eMethod, pArgs, pResult);
    bEnded = pMainCtrl->IsEnded();
  }
  if (!bEnded) return bAnswer;
  if (NPVARIANT_IS_STRING(*pResult) || NPVARIANT_IS_OBJECT(*pResult))
    NPN_ReleaseVariantValue(pResult);
  VOID_TO_NPVARIANT(*pResult);
  return false;
}

bool CScriptableObj::CallMethod(CMainCtrl* pMainCtrl, int nMethod, const NPVariant* pArgs,
                                NPVariant* pResult) {
  const EMethod eMethod = static_cast<EMethod>(nMethod);
  switch (eMethod) {
    case eMethodStart:
      pMainCtrl->StartBRK();
      return AnswerInt(pResult, 0);
    case eMethodStop:
      pMainCtrl->Stop();
      return AnswerInt(pResult, 0);
    case eMethodSearch:
      pMainCtrl->Search();
      return AnswerInt(pResult, 0);
    case eMethodGetProtectMode:
      return AnswerInt(pResult, pMainCtrl->GetProtectMode());
    case eMethodSetInitProtectLevel: {
      CString strLevel;
      if (!TryNPVariantToCString(pArgs[0], strLevel)) return AnswerTypeError(pResult);
      pMainCtrl->SetInitProtectLevel(strLevel);
      return AnswerInt(pResult, 0);
    }
    case eMethodSkipVerify: {
      int nSkip = 0;
      if (!TryNPVariantToNumber(pArgs[0], nSkip)) return AnswerTypeError(pResult);
      pMainCtrl->SkipVerify(nSkip == 1 ? TRUE : FALSE);
      return AnswerInt(pResult, 0);
    }
    case eMethodSetParam: {
      CString strName;
      if (!TryNPVariantToCString(pArgs[0], strName)) return AnswerTypeError(pResult);
      pMainCtrl->SetParam(strName, &pArgs[1]);
      return AnswerInt(pResult, 0);
    }
    case eMethodGetParam: {
      CString strName;
      if (!TryNPVariantToCString(pArgs[0], strName)) return AnswerTypeError(pResult);
      pMainCtrl->GetParam(strName, pResult);
      return true;
    }
    case eMethodGetText2:
      if (!NPVARIANT_IS_OBJECT(pArgs[0])) return AnswerTypeError(pResult);
      pMainCtrl->GetText2(&pArgs[0], pResult);
      return true;
    case eMethodGetText3: {
      if (!NPVARIANT_IS_OBJECT(pArgs[0])) return AnswerTypeError(pResult);
      CString strText;
      if (!TryNPVariantToCString(pArgs[1], strText)) return true;  // nothing to do
      pMainCtrl->GetText3(&pArgs[0], strText, pResult);
      return true;
    }
    case eMethodGetText4: {
      if (!NPVARIANT_IS_OBJECT(pArgs[0])) return AnswerTypeError(pResult);
      int nOrder = 0;
      TryNPVariantToNumber(pArgs[1], nOrder);  // any other type counts as 0
      pMainCtrl->GetText4(&pArgs[0], nOrder, pResult);
      return true;
    }
    default:
      return false;
  }
}

bool CScriptableObj::InvokeDefault(const NPVariant* /*pArgs*/, uint32_t /*argCount*/,
                                   NPVariant* pResult) {
  if (pResult == NULL) {
    LOG_ASSERT(pResult != NULL);
    return false;
  }
  CStringToNPVariant(kAccessDenied, pResult);
  return true;
}

bool CScriptableObj::HasProperty(NPIdentifier /*name*/) { return false; }

bool CScriptableObj::GetProperty(NPIdentifier /*name*/, NPVariant* /*pResult*/) { return false; }

bool CScriptableObj::SetProperty(NPIdentifier /*name*/, const NPVariant* /*pValue*/) {
  return false;
}
