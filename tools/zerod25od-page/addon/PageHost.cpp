#include "PageHost.h"

#include <zerod/win_window.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

CPageHost* g_pHost = nullptr;

// Scripting objects that stand for page objects: every operation goes to the page object.
NPClass g_jsClass = {NP_CLASS_STRUCT_VERSION,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr};

template <class F>
F Export(HMODULE hModule, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, name)));
}

}  // namespace

CPageHost* Host() { return g_pHost; }
void SetHost(CPageHost* pHost) { g_pHost = pHost; }

CPageHost::CPageHost(napi_env env) : m_env(env), m_mainThread(std::this_thread::get_id()) {
  FillBrowserFuncs(m_table);
  m_table.size = sizeof(NPNetscapeFuncs);
  m_table.version = (NP_VERSION_MAJOR << 8) | 27;
  m_strUserAgent =
      "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3";

  napi_value global, ctor, map;
  napi_get_global(env, &global);
  napi_get_named_property(env, global, "WeakMap", &ctor);
  napi_new_instance(env, ctor, 0, nullptr, &map);
  napi_create_reference(env, map, 1, &m_refJsObjects);

  napi_value name;
  napi_create_string_utf8(env, "zerod25od-page main-thread calls", NAPI_AUTO_LENGTH, &name);
  napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, this,
                                  CallJsAsync, &m_tsfnMain);
  napi_unref_threadsafe_function(env, m_tsfnMain);
}

// --- Plug-in library -------------------------------------------------------------------------

NPError CPageHost::LoadPlugin(const std::string& path) {
  if (m_hLibrary || m_bPluginReady) return NPERR_GENERIC_ERROR;
  HMODULE hModule = LoadLibraryA(path.c_str());
  if (!hModule) return NPERR_MODULE_LOAD_FAILED_ERROR;
  auto getEntryPoints = Export<NP_GetEntryPointsFunc>(hModule, "NP_GetEntryPoints");
  auto initialize = Export<NP_InitializeFunc>(hModule, "NP_Initialize");
  auto shutdown = Export<NP_ShutdownFunc>(hModule, "NP_Shutdown");
  if (!getEntryPoints || !initialize || !shutdown) {
    FreeLibrary(hModule);
    return NPERR_INVALID_PLUGIN_ERROR;
  }
  m_pluginFuncs = NPPluginFuncs{};
  m_pluginFuncs.size = sizeof(NPPluginFuncs);
  NPError result = getEntryPoints(&m_pluginFuncs);
  if (result == NPERR_NO_ERROR) {
    result = initialize(&m_table);
    if (result != NPERR_NO_ERROR) shutdown();  // lets the plug-in free what it allocated
  }
  if (result != NPERR_NO_ERROR) {
    m_pluginFuncs = NPPluginFuncs{};
    FreeLibrary(hModule);
    return result;
  }
  m_hLibrary = hModule;
  m_pfnShutdown = shutdown;
  m_bPluginReady = true;
  m_hBrowserWindow = ZerodCreateHostWindow();
  return NPERR_NO_ERROR;
}

NPError CPageHost::ShutdownPlugin() {
  for (CPageInstance* pInstance : m_instances)
    if (pInstance->bAlive) DestroyInstance(pInstance);
  NPError result = NPERR_NO_ERROR;
  if (m_bPluginReady && m_pfnShutdown) result = m_pfnShutdown();
  m_bPluginReady = false;
  m_pfnShutdown = nullptr;
  m_pluginFuncs = NPPluginFuncs{};
  if (m_hBrowserWindow) ZerodDestroyHostWindow(m_hBrowserWindow);
  m_hBrowserWindow = nullptr;
  // The library stays loaded: faces the page still holds may point into it until collected.
  return result;
}

// --- Hooks -----------------------------------------------------------------------------------

void CPageHost::SetHooks(napi_value hooks) {
  if (m_refHooks) napi_delete_reference(m_env, m_refHooks);
  napi_create_reference(m_env, hooks, 1, &m_refHooks);
}

napi_value CPageHost::CallHook(const char* name, std::initializer_list<napi_value> args) {
  napi_value hooks = nullptr, fn = nullptr, result = nullptr;
  if (!m_refHooks || napi_get_reference_value(m_env, m_refHooks, &hooks) != napi_ok || !hooks)
    return nullptr;
  napi_valuetype type;
  if (napi_get_named_property(m_env, hooks, name, &fn) != napi_ok ||
      napi_typeof(m_env, fn, &type) != napi_ok || type != napi_function)
    return nullptr;
  std::vector<napi_value> argv(args);
  if (napi_call_function(m_env, hooks, fn, argv.size(), argv.data(), &result) != napi_ok) {
    ReportPendingException();
    return nullptr;
  }
  return result;
}

bool CPageHost::ReportPendingException() {
  bool pending = false;
  napi_is_exception_pending(m_env, &pending);
  if (!pending) return false;
  napi_value exception;
  napi_get_and_clear_last_exception(m_env, &exception);
  if (CallHook("scriptError", {exception}) == nullptr) {
    bool again = false;  // the hook itself threw: drop that one
    napi_is_exception_pending(m_env, &again);
    if (again) napi_get_and_clear_last_exception(m_env, &exception);
  }
  return true;
}

// --- Instances -------------------------------------------------------------------------------

CPageInstance* CPageHost::NewInstance(napi_value element, napi_value window,
                                      const std::string& type, std::vector<std::string> argn,
                                      std::vector<std::string> argv, NPError* pResult) {
  CPageInstance* pInstance = new CPageInstance;
  pInstance->nId = ++m_nNextInstance;
  pInstance->npp.ndata = pInstance;
  pInstance->strType = type;
  pInstance->argn = std::move(argn);
  pInstance->argv = std::move(argv);
  napi_create_reference(m_env, element, 1, &pInstance->refElement);
  napi_create_reference(m_env, window, 1, &pInstance->refWindow);
  m_instances.push_back(pInstance);
  if (!m_bPluginReady || !m_pluginFuncs.newp) {
    *pResult = NPERR_INVALID_PLUGIN_ERROR;
    pInstance->bAlive = false;
    return pInstance;
  }
  std::vector<char*> names, values;
  for (size_t i = 0; i < pInstance->argn.size(); ++i) {
    names.push_back(pInstance->argn[i].data());
    values.push_back(pInstance->argv[i].data());
  }
  *pResult = CallPlugin([&] {
    return m_pluginFuncs.newp(pInstance->strType.data(), &pInstance->npp, NP_EMBED,
                              static_cast<int16_t>(names.size()), names.data(), values.data(),
                              nullptr);
  });
  if (*pResult != NPERR_NO_ERROR) pInstance->bAlive = false;  // no instance: no NPP_Destroy
  return pInstance;
}

CPageInstance* CPageHost::InstanceById(int id) {
  for (CPageInstance* p : m_instances)
    if (p->nId == id) return p;
  return nullptr;
}

CPageInstance* CPageHost::InstanceOf(NPP npp) {
  if (!npp) return nullptr;
  for (CPageInstance* p : m_instances)
    if (&p->npp == npp) return p->bAlive ? p : nullptr;
  return nullptr;
}

NPError CPageHost::SetWindow(CPageInstance* pInstance, uint32_t width, uint32_t height) {
  if (!pInstance->bAlive || !m_pluginFuncs.setwindow) return NPERR_INVALID_INSTANCE_ERROR;
  if (!pInstance->hWnd) pInstance->hWnd = ZerodCreateHostWindow();
  pInstance->window = NPWindow{};
  pInstance->window.window = pInstance->hWnd;
  pInstance->window.width = width;
  pInstance->window.height = height;
  pInstance->window.clipRect.right = static_cast<uint16_t>(width);
  pInstance->window.clipRect.bottom = static_cast<uint16_t>(height);
  pInstance->window.type = NPWindowTypeWindow;
  return CallPlugin([&] { return m_pluginFuncs.setwindow(&pInstance->npp, &pInstance->window); });
}

napi_value CPageHost::Scriptable(CPageInstance* pInstance) {
  if (!pInstance->bAlive) return nullptr;
  if (!pInstance->pScriptable) {
    if (!m_pluginFuncs.getvalue) return nullptr;
    NPObject* pObject = nullptr;
    const NPError result = CallPlugin([&] {
      return m_pluginFuncs.getvalue(&pInstance->npp, NPPVpluginScriptableNPObject, &pObject);
    });
    if (result != NPERR_NO_ERROR || !pObject) return nullptr;
    pInstance->pScriptable = pObject;  // the answer's reference is the instance's
  }
  return FaceFor(pInstance->pScriptable);
}

NPError CPageHost::DestroyInstance(CPageInstance* pInstance) {
  if (!pInstance->bAlive) return NPERR_INVALID_INSTANCE_ERROR;
  NPError result = NPERR_NO_ERROR;
  if (m_pluginFuncs.destroy) {
    NPSavedData* saved = nullptr;
    result = CallPlugin([&] { return m_pluginFuncs.destroy(&pInstance->npp, &saved); });
    if (saved) {  // saved data is the browser's to free
      if (saved->buf) MemFree(saved->buf);
      MemFree(saved);
    }
  }
  if (pInstance->pScriptable) Release(pInstance->pScriptable);
  pInstance->pScriptable = nullptr;
  KillFacesOf(&pInstance->npp);
  // What is still alive of the instance is invalidated, as browsers do.
  std::vector<NPObject*> alive;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [p, npp] : m_pluginObjects)
      if (npp == &pInstance->npp) alive.push_back(p);
  }
  for (NPObject* p : alive)
    if (p->_class && p->_class->invalidate) p->_class->invalidate(p);
  if (pInstance->hWnd) ZerodDestroyHostWindow(pInstance->hWnd);
  pInstance->hWnd = nullptr;
  napi_delete_reference(m_env, pInstance->refElement);
  napi_delete_reference(m_env, pInstance->refWindow);
  pInstance->refElement = pInstance->refWindow = nullptr;
  pInstance->bAlive = false;
  std::erase_if(m_pendingScripts, [&](const auto& s) { return s.first == pInstance->nId; });
  return result;
}

void CPageHost::QueueScript(CPageInstance* pInstance, const std::string& code) {
  m_pendingScripts.emplace_back(pInstance->nId, code);
}

void CPageHost::RunPendingScripts() {
  while (!m_pendingScripts.empty()) {
    const auto script = m_pendingScripts.front();
    m_pendingScripts.erase(m_pendingScripts.begin());
    CPageInstance* pInstance = InstanceById(script.first);
    napi_value window = nullptr, code;
    if (!pInstance || !pInstance->bAlive ||
        napi_get_reference_value(m_env, pInstance->refWindow, &window) != napi_ok || !window)
      continue;
    napi_create_string_utf8(m_env, script.second.data(), script.second.size(), &code);
    CallHook("runScript", {window, code});
  }
}

// --- Variants and objects ----------------------------------------------------------------------

bool CPageHost::ToVariant(napi_value value, NPVariant* pVariant) {
  VOID_TO_NPVARIANT(*pVariant);
  napi_valuetype type;
  if (!value || napi_typeof(m_env, value, &type) != napi_ok) return false;
  switch (type) {
    case napi_undefined:
      return true;
    case napi_null:
      NULL_TO_NPVARIANT(*pVariant);
      return true;
    case napi_boolean: {
      bool b = false;
      napi_get_value_bool(m_env, value, &b);
      BOOLEAN_TO_NPVARIANT(b, *pVariant);
      return true;
    }
    case napi_number: {
      double d = 0;
      napi_get_value_double(m_env, value, &d);
      // Whole numbers in the 32-bit range travel as integers, as browsers send them.
      if (std::isfinite(d) && d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX &&
          !(d == 0 && std::signbit(d)))
        INT32_TO_NPVARIANT(static_cast<int32_t>(d), *pVariant);
      else
        DOUBLE_TO_NPVARIANT(d, *pVariant);
      return true;
    }
    case napi_string: {
      size_t length = 0;
      napi_get_value_string_utf8(m_env, value, nullptr, 0, &length);
      char* p = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1)));
      if (!p) return false;
      napi_get_value_string_utf8(m_env, value, p, length + 1, &length);
      STRINGN_TO_NPVARIANT(p, length, *pVariant);
      return true;
    }
    case napi_object:
    case napi_function: {
      napi_value handle = CallHook("faceHandle", {value});
      napi_valuetype handleType;
      if (handle && napi_typeof(m_env, handle, &handleType) == napi_ok &&
          handleType == napi_number) {
        int64_t nHandle = 0;
        napi_get_value_int64(m_env, handle, &nHandle);
        CPluginFace* pFace = Face(nHandle);
        if (!pFace || !pFace->bAlive) return false;  // the plug-in object is gone
        OBJECT_TO_NPVARIANT(Retain(pFace->pObject), *pVariant);
        return true;
      }
      NPObject* pObject = JsObjectFor(value);
      if (!pObject) return false;
      OBJECT_TO_NPVARIANT(pObject, *pVariant);
      return true;
    }
    default:
      return false;  // symbols and big integers have no variant form
  }
}

napi_value CPageHost::FromVariant(const NPVariant& variant) {
  napi_value value = nullptr;
  switch (variant.type) {
    case NPVariantType_Null:
      napi_get_null(m_env, &value);
      break;
    case NPVariantType_Bool:
      napi_get_boolean(m_env, variant.value.boolValue, &value);
      break;
    case NPVariantType_Int32:
      napi_create_int32(m_env, variant.value.intValue, &value);
      break;
    case NPVariantType_Double:
      napi_create_double(m_env, variant.value.doubleValue, &value);
      break;
    case NPVariantType_String: {
      const NPString& s = variant.value.stringValue;
      napi_create_string_utf8(m_env, s.UTF8Characters ? s.UTF8Characters : "",
                              s.UTF8Characters ? s.UTF8Length : 0, &value);
      break;
    }
    case NPVariantType_Object:
      if (variant.value.objectValue)
        value = IsJsObject(variant.value.objectValue) ? JsValueOf(variant.value.objectValue)
                                                      : FaceFor(variant.value.objectValue);
      break;
    default:
      break;
  }
  if (!value) napi_get_undefined(m_env, &value);
  return value;
}

void CPageHost::ReleaseVariant(NPVariant* pVariant) {
  if (!pVariant) return;
  if (pVariant->type == NPVariantType_String) {
    if (pVariant->value.stringValue.UTF8Characters)
      MemFree(const_cast<NPUTF8*>(pVariant->value.stringValue.UTF8Characters));
  } else if (pVariant->type == NPVariantType_Object) {
    Release(pVariant->value.objectValue);
  }
  VOID_TO_NPVARIANT(*pVariant);
}

napi_value CPageHost::WeakMapCall(const char* method, std::initializer_list<napi_value> args) {
  napi_value map, fn, result = nullptr;
  napi_get_reference_value(m_env, m_refJsObjects, &map);
  napi_get_named_property(m_env, map, method, &fn);
  std::vector<napi_value> argv(args);
  if (napi_call_function(m_env, map, fn, argv.size(), argv.data(), &result) != napi_ok) {
    ReportPendingException();
    return nullptr;
  }
  return result;
}

NPObject* CPageHost::JsObjectFor(napi_value value) {
  napi_value found = WeakMapCall("get", {value});
  napi_valuetype type;
  if (found && napi_typeof(m_env, found, &type) == napi_ok && type == napi_external) {
    void* p = nullptr;
    napi_get_value_external(m_env, found, &p);
    return Retain(static_cast<CJsObject*>(p));
  }
  CJsObject* pObject = new CJsObject;
  pObject->_class = &g_jsClass;
  pObject->referenceCount = 1;
  napi_create_reference(m_env, value, 1, &pObject->ref);
  napi_value external;
  napi_create_external(m_env, pObject, nullptr, nullptr, &external);
  WeakMapCall("set", {value, external});
  std::lock_guard<std::mutex> lock(m_mutex);
  m_jsObjects.insert(pObject);
  return pObject;
}

bool CPageHost::IsJsObject(NPObject* pObject) const { return pObject->_class == &g_jsClass; }

napi_value CPageHost::JsValueOf(NPObject* pObject) {
  napi_value value = nullptr;
  napi_get_reference_value(m_env, static_cast<CJsObject*>(pObject)->ref, &value);
  return value;
}

napi_value CPageHost::FaceFor(NPObject* pObject) {
  auto it = m_faceOf.find(pObject);
  if (it != m_faceOf.end()) {
    CPluginFace& face = m_faces[it->second];
    napi_value value = nullptr;
    if (face.bAlive && napi_get_reference_value(m_env, face.refFace, &value) == napi_ok && value)
      return value;
  }
  const int64_t handle = ++m_nNextFace;
  napi_value jsHandle;
  napi_create_int64(m_env, handle, &jsHandle);
  // The face is made in the realm of the window of the object's instance.
  napi_value window = nullptr;
  NPP npp = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto owner = m_pluginObjects.find(pObject);
    if (owner != m_pluginObjects.end()) npp = owner->second;
  }
  CPageInstance* pInstance = npp ? InstanceOf(npp) : nullptr;
  if (!pInstance || !pInstance->bAlive || !pInstance->refWindow ||
      napi_get_reference_value(m_env, pInstance->refWindow, &window) != napi_ok || !window)
    return nullptr;
  napi_value value = CallHook("makeFace", {jsHandle, window});
  if (!value) return nullptr;
  CPluginFace& face = m_faces[handle];
  face.pObject = Retain(pObject);  // the page's reference, dropped with the face
  napi_create_reference(m_env, value, 0, &face.refFace);
  m_faceOf[pObject] = handle;
  return value;
}

CPluginFace* CPageHost::Face(int64_t handle) {
  auto it = m_faces.find(handle);
  return it == m_faces.end() ? nullptr : &it->second;
}

void CPageHost::DropFace(int64_t handle) {
  auto it = m_faces.find(handle);
  if (it == m_faces.end()) return;
  CPluginFace face = it->second;
  m_faces.erase(it);
  auto of = m_faceOf.find(face.pObject);
  if (of != m_faceOf.end() && of->second == handle) m_faceOf.erase(of);
  if (face.refFace) napi_delete_reference(m_env, face.refFace);
  if (face.bAlive) Release(face.pObject);
}

void CPageHost::KillFacesOf(NPP npp) {
  std::vector<NPObject*> release;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [handle, face] : m_faces) {
      auto it = m_pluginObjects.find(face.pObject);
      if (face.bAlive && it != m_pluginObjects.end() && it->second == npp) {
        face.bAlive = false;
        m_faceOf.erase(face.pObject);
        release.push_back(face.pObject);
      }
    }
  }
  for (NPObject* p : release) Release(p);
}

NPObject* CPageHost::Retain(NPObject* pObject) {
  if (pObject) __atomic_add_fetch(&pObject->referenceCount, 1, __ATOMIC_ACQ_REL);
  return pObject;
}

void CPageHost::Release(NPObject* pObject) {
  if (!pObject) return;
  uint32_t n = __atomic_load_n(&pObject->referenceCount, __ATOMIC_ACQUIRE);
  do {
    if (n == 0) {
      AddError("release of an object without references");
      return;
    }
  } while (!__atomic_compare_exchange_n(&pObject->referenceCount, &n, n - 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  if (n != 1) return;
  if (IsMainThread()) {
    Deallocate(pObject);
  } else {
    // The last reference went on another thread: the object ends on the main thread.
    CAsyncCall* pCall = new CAsyncCall{this, nullptr, nullptr, nullptr, pObject};
    if (napi_call_threadsafe_function(m_tsfnMain, pCall, napi_tsfn_nonblocking) != napi_ok) {
      AddError("an object's last release could not reach the main thread");
      delete pCall;
    }
  }
}

void CPageHost::Deallocate(NPObject* pObject) {
  if (IsJsObject(pObject)) {
    CJsObject* pJs = static_cast<CJsObject*>(pObject);
    napi_value value = nullptr;
    napi_get_reference_value(m_env, pJs->ref, &value);
    if (value) WeakMapCall("delete", {value});
    napi_delete_reference(m_env, pJs->ref);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jsObjects.erase(pObject);
    }
    delete pJs;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluginObjects.erase(pObject);
  }
  if (pObject->_class && pObject->_class->deallocate)
    pObject->_class->deallocate(pObject);
  else
    free(pObject);
}

NPObject* CPageHost::CreateObject(NPP npp, NPClass* aClass) {
  if (!aClass || !InstanceOf(npp)) return nullptr;
  NPObject* pObject = aClass->allocate ? aClass->allocate(npp, aClass)
                                       : static_cast<NPObject*>(malloc(sizeof(NPObject)));
  if (!pObject) return nullptr;
  pObject->_class = aClass;
  pObject->referenceCount = 1;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pluginObjects[pObject] = npp;
  return pObject;
}

// --- Memory ------------------------------------------------------------------------------------

void* CPageHost::MemAlloc(uint32_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blocks[p] = size;
  return p;
}

void CPageHost::MemFree(void* p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_blocks.erase(p)) {
      m_errors.push_back("NPN_MemFree of memory that is not a live NPN_MemAlloc block");
      return;
    }
  }
  free(p);
}

// --- Main-thread calls -------------------------------------------------------------------------

void CPageHost::PostToMain(NPP npp, void (*func)(void*), void* userData) {
  CAsyncCall* pCall = new CAsyncCall{this, npp, func, userData, nullptr};
  if (napi_call_threadsafe_function(m_tsfnMain, pCall, napi_tsfn_nonblocking) != napi_ok) {
    AddError("NPN_PluginThreadAsyncCall could not reach the main thread");
    delete pCall;
  }
}

void CPageHost::CallJsAsync(napi_env env, napi_value, void*, void* data) {
  CAsyncCall* pCall = static_cast<CAsyncCall*>(data);
  if (env && pCall->pRelease) {
    pCall->pHost->Deallocate(pCall->pRelease);
  } else if (env && pCall->func && pCall->pHost->InstanceOf(pCall->npp)) {
    pCall->pHost->CallPlugin([&] {
      pCall->func(pCall->userData);
      return 0;
    });
  }
  delete pCall;
}

// --- Identifiers -------------------------------------------------------------------------------

NPIdentifier CPageHost::StringIdentifier(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CIdentifier*& id = m_stringIds[name];
  if (!id) {
    id = new CIdentifier{true, name, 0};
    m_allIds.insert(id);
  }
  return id;
}

NPIdentifier CPageHost::IntIdentifier(int32_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CIdentifier*& id = m_intIds[n];
  if (!id) {
    id = new CIdentifier{false, std::to_string(n), n};
    m_allIds.insert(id);
  }
  return id;
}

bool CPageHost::IsIdentifier(NPIdentifier id, bool* pbString, std::string* pName, int32_t* pn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_allIds.count(id)) return false;
  const CIdentifier* p = static_cast<const CIdentifier*>(id);
  if (pbString) *pbString = p->bString;
  if (pName) *pName = p->name;
  if (pn) *pn = p->n;
  return true;
}

napi_value CPageHost::IdentifierKey(NPIdentifier id) {
  bool bString = false;
  std::string name;
  int32_t n = 0;
  if (!IsIdentifier(id, &bString, &name, &n)) return nullptr;
  napi_value key;
  if (bString)
    napi_create_string_utf8(m_env, name.data(), name.size(), &key);
  else
    napi_create_int32(m_env, n, &key);
  return key;
}

NPIdentifier CPageHost::IdentifierOfName(const std::string& name) {
  // Canonical array indexes are integer identifiers, as in browsers.
  if (!name.empty() && name.size() <= 10 &&
      name.find_first_not_of("0123456789") == std::string::npos &&
      (name == "0" || name[0] != '0')) {
    const long long n = std::atoll(name.c_str());
    if (n <= INT32_MAX) return IntIdentifier(static_cast<int32_t>(n));
  }
  return StringIdentifier(name);
}

// --- Errors and figures --------------------------------------------------------------------

void CPageHost::AddError(const std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_errors.push_back(error);
}

std::vector<std::string> CPageHost::Errors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

std::vector<std::string> CPageHost::TakeErrors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> errors;
  errors.swap(m_errors);
  return errors;
}

size_t CPageHost::JsObjectCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_jsObjects.size();
}

size_t CPageHost::PluginObjectCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pluginObjects.size();
}

size_t CPageHost::BlockCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blocks.size();
}

std::string CPageHost::TakeException() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string message;
  message.swap(m_strException);
  return message;
}

void CPageHost::SetException(const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_strException = message.empty() ? "Error in the plug-in" : message;
}
