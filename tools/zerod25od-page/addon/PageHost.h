// The page host's browser side: the NPAPI function table over a jsdom page, the bridge between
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

#include "npapi/npfunctions.h"

// One plug-in instance: an <object> or <embed> element of the page.
struct CPageInstance {
  int nId = 0;
  NPP_t npp{};
  NPWindow window{};
  HWND hWnd = nullptr;
  napi_ref refElement = nullptr;
  napi_ref refWindow = nullptr;
  std::string strType;
  std::vector<std::string> argn, argv;
  bool bAlive = true;
  NPObject* pScriptable = nullptr;  // the browser's reference from NPP_GetValue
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

class CPageHost {
 public:
  explicit CPageHost(napi_env env);

  napi_env Env() const { return m_env; }
  bool IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }
  NPNetscapeFuncs* Table() { return &m_table; }
  const NPPluginFuncs& PluginFuncs() const { return m_pluginFuncs; }

  // --- Plug-in library ---------------------------------------------------------------------
  NPError LoadPlugin(const std::string& path);
  NPError ShutdownPlugin();
  bool IsPluginReady() const { return m_bPluginReady; }

  // --- Settings and script hooks ---------------------------------------------------------
  void SetUserAgent(const std::string& ua) { m_strUserAgent = ua; }
  const char* UserAgent() const { return m_strUserAgent.c_str(); }
  void SetHooks(napi_value hooks);
  // Calls hooks[name](args...); null when the hook is missing or threw (the exception is
  // reported to the page's console through the "scriptError" hook).
  napi_value CallHook(const char* name, std::initializer_list<napi_value> args);

  // --- Instances --------------------------------------------------------------------------
  CPageInstance* NewInstance(napi_value element, napi_value window, const std::string& type,
                             std::vector<std::string> argn, std::vector<std::string> argv,
                             NPError* pResult);
  CPageInstance* InstanceById(int id);
  CPageInstance* InstanceOf(NPP npp);
  NPError SetWindow(CPageInstance* pInstance, uint32_t width, uint32_t height);
  // The face of the instance's scriptable object; null when the plug-in has none.
  napi_value Scriptable(CPageInstance* pInstance);
  NPError DestroyInstance(CPageInstance* pInstance);

  // Runs a call into the plug-in; javascript: addresses requested meanwhile run when the
  // outermost call returns.
  template <class F>
  auto CallPlugin(F call) -> decltype(call()) {
    ++m_nCallDepth;
    auto result = call();
    if (--m_nCallDepth == 0) RunPendingScripts();
    return result;
  }
  void QueueScript(CPageInstance* pInstance, const std::string& code);
  void RunPendingScripts();

  // --- Variants and objects -----------------------------------------------------------------
  // A page value as a variant the receiver owns (strings in NPN_MemAlloc blocks, objects
  // with a reference); false (void variant) for values without a variant form.
  bool ToVariant(napi_value value, NPVariant* pVariant);
  // A variant as a page value; plug-in objects get their face.
  napi_value FromVariant(const NPVariant& variant);
  void ReleaseVariant(NPVariant* pVariant);
  // The scripting object of a page object, with one reference for the caller.
  NPObject* JsObjectFor(napi_value value);
  napi_value JsValueOf(NPObject* pObject);  // for objects of the page's class
  bool IsJsObject(NPObject* pObject) const;
  napi_value FaceFor(NPObject* pObject);
  CPluginFace* Face(int64_t handle);
  void DropFace(int64_t handle);

  NPObject* Retain(NPObject* pObject);
  void Release(NPObject* pObject);
  NPObject* CreateObject(NPP npp, NPClass* aClass);

  // --- Memory -----------------------------------------------------------------------------
  void* MemAlloc(uint32_t size);
  void MemFree(void* p);

  // --- Async calls onto the main thread --------------------------------------------------
  void PostToMain(NPP npp, void (*func)(void*), void* userData);

  // --- Identifiers ----------------------------------------------------------------------------
  NPIdentifier StringIdentifier(const std::string& name);
  NPIdentifier IntIdentifier(int32_t n);
  // A page property key for an identifier; null for an unknown identifier.
  napi_value IdentifierKey(NPIdentifier id);
  // The identifier of a page property name (an index gives an integer identifier).
  NPIdentifier IdentifierOfName(const std::string& name);
  bool IsIdentifier(NPIdentifier id, bool* pbString, std::string* pName, int32_t* pn);

  // --- Errors and figures -------------------------------------------------------------------
  // Misuse by the plug-in (an off-main-thread call, an over-release, a bad block, ...).
  void AddError(const std::string& error);
  std::vector<std::string> Errors();
  std::vector<std::string> TakeErrors();
  // What the plug-in holds of the page and what the page holds of the plug-in.
  size_t JsObjectCount();
  size_t PluginObjectCount();
  size_t FaceCount() const { return m_faces.size(); }
  size_t BlockCount();

  // Reports a pending page exception through the "scriptError" hook; true if there was one.
  bool ReportPendingException();

  // A message set by NPN_SetException during a call into the plug-in, taken by the caller.
  std::string TakeException();
  void SetException(const std::string& message);

 private:
  struct CIdentifier {
    bool bString;
    std::string name;
    int32_t n;
  };
  struct CAsyncCall {
    CPageHost* pHost;
    NPP npp;
    void (*func)(void*);
    void* userData;
    NPObject* pRelease;  // or an object whose last reference went off the main thread
  };
  static void CallJsAsync(napi_env env, napi_value, void* context, void* data);
  void Deallocate(NPObject* pObject);
  void KillFacesOf(NPP npp);
  napi_value WeakMapCall(const char* method, std::initializer_list<napi_value> args);

  napi_env m_env;
  std::thread::id m_mainThread;
  NPNetscapeFuncs m_table{};
  NPPluginFuncs m_pluginFuncs{};
  HMODULE m_hLibrary = nullptr;
  NP_ShutdownFunc m_pfnShutdown = nullptr;
  bool m_bPluginReady = false;
  HWND m_hBrowserWindow = nullptr;
  std::string m_strUserAgent;
  napi_ref m_refHooks = nullptr;
  napi_ref m_refJsObjects = nullptr;  // WeakMap: page object -> external CJsObject
  napi_threadsafe_function m_tsfnMain = nullptr;

  std::vector<CPageInstance*> m_instances;  // never freed: an NPP stays a valid address
  int m_nNextInstance = 0;
  int m_nCallDepth = 0;
  std::vector<std::pair<int, std::string>> m_pendingScripts;

  std::mutex m_mutex;  // identifiers, blocks, errors, object sets, exception text
  std::map<std::string, CIdentifier*> m_stringIds;
  std::map<int32_t, CIdentifier*> m_intIds;
  std::set<const void*> m_allIds;
  std::map<void*, uint32_t> m_blocks;
  std::vector<std::string> m_errors;
  std::set<NPObject*> m_jsObjects;
  std::map<NPObject*, NPP> m_pluginObjects;
  std::string m_strException;

  std::map<int64_t, CPluginFace> m_faces;
  std::map<NPObject*, int64_t> m_faceOf;
  int64_t m_nNextFace = 0;
};

// The host of this process (one per addon); null before the addon is set up.
CPageHost* Host();
void SetHost(CPageHost* pHost);

// Fills the browser function table.
void FillBrowserFuncs(NPNetscapeFuncs& funcs);
