// The page host's browser side: the browser core over a jsdom page, the bridge between
// scripting objects and page objects, and the plug-in instances of the page.
//
// Everything here runs on Node's main thread except the functions a plug-in may call from any
// thread (identifiers, NPN_MemAlloc/MemFree, retain and release, NPN_PluginThreadAsyncCall);
// any other browser function called off the main thread is refused and recorded as an error.
#pragma once

#include <node_api.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostcore/BrowserCore.h"
#include "npapi/npfunctions.h"

// One plug-in instance: an <object> or <embed> element of the page.
struct CPageInstance {
  CCoreInstance* pCore = nullptr;
  HWND hWnd = nullptr;
  napi_ref refElement = nullptr;
  napi_ref refWindow = nullptr;
  int Id() const { return pCore->nId; }
  bool Alive() const { return pCore->bAlive; }
};

// A page object handed to the plug-in: the scripting-object header, then a strong reference
// that keeps the page object alive while the plug-in holds it.
struct CJsObject : NPObject {
  napi_ref ref;
};

// What the page holds of a plug-in object: one browser reference and a weak reference to the
// object's face in the page (a Proxy made by the script side).
struct CPluginFace {
  NPObject* pObject = nullptr;
  napi_ref refFace = nullptr;
  bool bAlive = true;
};

// The page of the browser core: jsdom objects reached through napi, the instances of the
// page's plug-in elements, and the faces of plug-in objects.
class CPageHost : private IBrowserPage {
 public:
  explicit CPageHost(napi_env env);

  napi_env Env() const { return m_env; }
  CBrowserCore& Core() { return m_core; }
  bool IsMainThread() const { return m_core.IsMainThread(); }

  // --- Plug-in library ---------------------------------------------------------------------
  NPError LoadPlugin(const std::string& path);
  NPError ShutdownPlugin();

  // --- Settings and script hooks ---------------------------------------------------------
  void SetUserAgent(const std::string& ua) { m_core.SetUserAgent(ua); }
  void SetHooks(napi_value hooks);
  // Calls hooks[name](args...); null when the hook is missing or threw (the exception is
  // reported to the page's console through the "scriptError" hook).
  napi_value CallHook(const char* name, std::initializer_list<napi_value> args);

  // --- Instances --------------------------------------------------------------------------
  CPageInstance* NewInstance(napi_value element, napi_value window, const std::string& type,
                             std::vector<std::string> argn, std::vector<std::string> argv,
                             NPError* pResult);
  CPageInstance* InstanceById(int id);
  NPError SetWindow(CPageInstance* pInstance, uint32_t width, uint32_t height);
  // The face of the instance's scriptable object; null when the plug-in has none.
  napi_value Scriptable(CPageInstance* pInstance);
  NPError DestroyInstance(CPageInstance* pInstance);

  // --- Variants and objects -----------------------------------------------------------------
  // A page value as a variant the receiver owns (strings in NPN_MemAlloc blocks, objects
  // with a reference); false (void variant) for values without a variant form.
  bool ToVariant(napi_value value, NPVariant* pVariant);
  // A variant as a page value; plug-in objects get their face.
  napi_value FromVariant(const NPVariant& variant);
  void ReleaseVariant(NPVariant* pVariant) { m_core.ReleaseVariantValue(pVariant, "NPN_MemFree"); }
  napi_value FaceFor(NPObject* pObject);
  CPluginFace* Face(int64_t handle);
  void DropFace(int64_t handle);

  // An edit of a guarded field typed on the page (CBrowserCore::DeliverEdit); false when no
  // engine holds the field or the engine refused the edit.
  bool DeliverEdit(napi_value field, uint32_t start, uint32_t end, const std::string& text,
                   uint32_t length);

  // Reports a pending page exception through the "scriptError" hook; true if there was one.
  bool ReportPendingException();
  size_t FaceCount() const { return m_faces.size(); }

 private:
  // The page, as the core asks for it.
  bool IsPageObject(NPObject* pObject) const override;
  bool Invoke(CCoreInstance& inst, NPObject* pObject, NPIdentifier name, const NPVariant* args,
              uint32_t argCount, NPVariant* result) override;
  bool InvokeDefault(CCoreInstance& inst, NPObject* pObject, const NPVariant* args,
                     uint32_t argCount, NPVariant* result) override;
  bool Construct(CCoreInstance& inst, NPObject* pObject, const NPVariant* args, uint32_t argCount,
                 NPVariant* result) override;
  bool GetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                   NPVariant* result) override;
  bool SetProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name,
                   const NPVariant& value) override;
  bool RemoveProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool HasProperty(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool HasMethod(CCoreInstance& inst, NPObject* pObject, NPIdentifier name) override;
  bool Enumerate(CCoreInstance& inst, NPObject* pObject, std::vector<NPIdentifier>* pIds) override;
  bool Evaluate(CCoreInstance& inst, NPObject* pObject, const std::string& script,
                NPVariant* result) override;
  void PageObjectUnreferenced(NPObject* pObject) override;
  NPObject* WindowObject(CCoreInstance& inst) override;
  NPObject* ElementObject(CCoreInstance& inst) override;
  void* NetscapeWindow(CCoreInstance& inst) override;
  bool OverrideValue(CCoreInstance& inst, NPNVariable variable, void* value) override;
  void RunScript(CCoreInstance& inst, const std::string& address) override;
  void UrlRequest(CCoreInstance& inst, const std::string& method, const std::string& url,
                  const std::string& target, const std::string& body) override;
  bool Cookie(CCoreInstance& inst, const std::string& url, std::string* pCookie) override;
  bool SetCookie(CCoreInstance& inst, const std::string& url, const std::string& value) override;
  void Status(CCoreInstance& inst, const std::string& text) override;
  void InstanceEnding(CCoreInstance& inst) override;
  bool GuardField(CCoreInstance& inst, NPObject* pField, std::string* pValue) override;
  void UnguardField(CCoreInstance& inst, NPObject* pField) override;
  void ResetField(CCoreInstance& inst, NPObject* pField) override;
  void WakeMainThread() override;

  static CPageInstance* Of(CCoreInstance& inst) { return static_cast<CPageInstance*>(inst.pPage); }
  static void CallJsAsync(napi_env env, napi_value, void* context, void* data);
  // The scripting object of a page object, with one reference for the plug-in.
  NPObject* JsObjectFor(napi_value value);
  // The same without a reference (found or made, not yet known to the core).
  CJsObject* JsObjectOf(napi_value value);
  napi_value JsValueOf(NPObject* pObject);
  void DeleteJsObject(CJsObject* pObject);
  napi_value IdentifierKey(NPIdentifier id);
  napi_value Reference(napi_ref ref);
  bool Answer(napi_status status, napi_value value, NPVariant* result);
  std::vector<napi_value> Arguments(const NPVariant* args, uint32_t argCount);
  napi_value WeakMapCall(const char* method, std::initializer_list<napi_value> args);

  napi_env m_env;
  CBrowserCore m_core;
  HWND m_hBrowserWindow = nullptr;
  napi_ref m_refHooks = nullptr;
  napi_ref m_refJsObjects = nullptr;  // WeakMap: page object -> external CJsObject
  napi_threadsafe_function m_tsfnMain = nullptr;

  std::map<int64_t, CPluginFace> m_faces;
  std::map<NPObject*, int64_t> m_faceOf;
  int64_t m_nNextFace = 0;
};

// The host of this process (one per addon); null before the addon is set up.
CPageHost* Host();
void SetHost(CPageHost* pHost);
