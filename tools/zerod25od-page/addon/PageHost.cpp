#include "PageHost.h"

#include <zerod/win_window.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

CPageHost* g_pHost = nullptr;

// Scripting objects that stand for page objects: the core sends every operation on them to
// the page (CPageHost); a plug-in calling their class directly finds nothing.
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

// Work for the main thread: the core's queue, or a page object to drop.
struct CMainWork {
  CJsObject* pDrop;
};

}  // namespace

CPageHost* Host() { return g_pHost; }
void SetHost(CPageHost* pHost) { g_pHost = pHost; }

CPageHost::CPageHost(napi_env env) : m_env(env), m_core(*this) {
  m_core.SetMainThreadOnly(true);
  m_core.SetDeallocateOnMainThread(true);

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
  const NPError result = m_core.LoadPlugin(path, m_core.Table());
  if (result == NPERR_NO_ERROR && !m_hBrowserWindow) m_hBrowserWindow = ZerodCreateHostWindow();
  return result;
}

NPError CPageHost::ShutdownPlugin() {
  // The library stays loaded: faces the page still holds may point into it until collected.
  const NPError result = m_core.ShutdownPlugin(false);
  if (m_hBrowserWindow) ZerodDestroyHostWindow(m_hBrowserWindow);
  m_hBrowserWindow = nullptr;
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
  CPageInstance* pInstance = new CPageInstance;  // lives as long as its core record
  pInstance->pCore = &m_core.AddInstance(pInstance);
  napi_create_reference(m_env, element, 1, &pInstance->refElement);
  napi_create_reference(m_env, window, 1, &pInstance->refWindow);
  *pResult = m_core.NewInstance(*pInstance->pCore, type, std::move(argn), std::move(argv));
  return pInstance;
}

CPageInstance* CPageHost::InstanceById(int id) {
  CCoreInstance* inst = m_core.InstanceById(id);
  return inst ? Of(*inst) : nullptr;
}

NPError CPageHost::SetWindow(CPageInstance* pInstance, uint32_t width, uint32_t height) {
  if (!pInstance->Alive()) return NPERR_INVALID_INSTANCE_ERROR;
  if (!pInstance->hWnd) pInstance->hWnd = ZerodCreateHostWindow();
  return m_core.SetWindow(*pInstance->pCore, pInstance->hWnd, width, height);
}

napi_value CPageHost::Scriptable(CPageInstance* pInstance) {
  NPObject* pObject = m_core.ScriptableObject(*pInstance->pCore);
  return pObject ? FaceFor(pObject) : nullptr;
}

NPError CPageHost::DestroyInstance(CPageInstance* pInstance) {
  return m_core.DestroyInstance(*pInstance->pCore);
}

void CPageHost::InstanceEnding(CCoreInstance& inst) {
  CPageInstance* pInstance = Of(inst);
  // The page's faces of the instance's objects die with it.
  std::vector<NPObject*> release;
  for (auto& [handle, face] : m_faces)
    if (face.bAlive && m_core.OwnerOf(face.pObject) == &inst.npp) {
      face.bAlive = false;
      m_faceOf.erase(face.pObject);
      release.push_back(face.pObject);
    }
  for (NPObject* p : release) m_core.ReleaseByBrowser(p);
  if (pInstance->hWnd) ZerodDestroyHostWindow(pInstance->hWnd);
  pInstance->hWnd = nullptr;
  napi_delete_reference(m_env, pInstance->refElement);
  napi_delete_reference(m_env, pInstance->refWindow);
  pInstance->refElement = pInstance->refWindow = nullptr;
}

// --- Protected fields ----------------------------------------------------------------------------

// The page's guard (lib/host.js) answers through hooks: guardField gives the field's value or
// null, unguardField and resetField empty the field.
bool CPageHost::GuardField(CCoreInstance&, NPObject* pField, std::string* pValue) {
  napi_value field = JsValueOf(pField);
  napi_value value = field ? CallHook("guardField", {field}) : nullptr;
  napi_valuetype type;
  if (!value || napi_typeof(m_env, value, &type) != napi_ok || type != napi_string) return false;
  size_t length = 0;
  napi_get_value_string_utf8(m_env, value, nullptr, 0, &length);
  pValue->assign(length, '\0');
  napi_get_value_string_utf8(m_env, value, pValue->data(), length + 1, &length);
  return true;
}

void CPageHost::UnguardField(CCoreInstance&, NPObject* pField) {
  if (napi_value field = JsValueOf(pField)) CallHook("unguardField", {field});
}

void CPageHost::ResetField(CCoreInstance&, NPObject* pField) {
  if (napi_value field = JsValueOf(pField)) CallHook("resetField", {field});
}

bool CPageHost::DeliverEdit(napi_value field, uint32_t start, uint32_t end, const std::string& text,
                            uint32_t length) {
  napi_value found = WeakMapCall("get", {field});
  napi_valuetype type;
  if (!found || napi_typeof(m_env, found, &type) != napi_ok || type != napi_external) return false;
  void* p = nullptr;
  napi_get_value_external(m_env, found, &p);
  return m_core.DeliverEdit(static_cast<CJsObject*>(p), start, end, text, length);
}

// --- The page, as the core asks for it -------------------------------------------------------

napi_value CPageHost::Reference(napi_ref ref) {
  napi_value value = nullptr;
  if (!ref || napi_get_reference_value(m_env, ref, &value) != napi_ok) return nullptr;
  return value;
}

bool CPageHost::IsPageObject(NPObject* pObject) const { return pObject->_class == &g_jsClass; }

napi_value CPageHost::JsValueOf(NPObject* pObject) {
  return Reference(static_cast<CJsObject*>(pObject)->ref);
}

std::vector<napi_value> CPageHost::Arguments(const NPVariant* args, uint32_t argCount) {
  std::vector<napi_value> values;
  for (uint32_t i = 0; args && i < argCount; ++i) values.push_back(FromVariant(args[i]));
  return values;
}

// The result of a page call into the variant; false when the call threw.
bool CPageHost::Answer(napi_status status, napi_value value, NPVariant* result) {
  if (status != napi_ok) {
    ReportPendingException();
    return false;
  }
  if (result) ToVariant(value, result);
  return true;
}

napi_value CPageHost::IdentifierKey(NPIdentifier id) {
  bool bString = false;
  std::string name;
  int32_t n = 0;
  if (!CBrowserCore::FindIdentifier(id, &bString, &name, &n)) return nullptr;
  napi_value key;
  if (bString)
    napi_create_string_utf8(m_env, name.data(), name.size(), &key);
  else
    napi_create_int32(m_env, n, &key);
  return key;
}

bool CPageHost::Invoke(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                       const NPVariant* args, uint32_t argCount, NPVariant* result) {
  napi_value key = IdentifierKey(name), target = JsValueOf(pObject), fn, value;
  napi_valuetype type;
  if (!key || !target) return false;
  if (napi_get_property(m_env, target, key, &fn) != napi_ok)
    return Answer(napi_generic_failure, nullptr, nullptr);
  if (napi_typeof(m_env, fn, &type) != napi_ok || type != napi_function) return false;
  std::vector<napi_value> argv = Arguments(args, argCount);
  const napi_status status = napi_call_function(m_env, target, fn, argv.size(), argv.data(), &value);
  return Answer(status, value, result);
}

bool CPageHost::InvokeDefault(CCoreInstance&, NPObject* pObject, const NPVariant* args,
                              uint32_t argCount, NPVariant* result) {
  napi_value target = JsValueOf(pObject), undefined, value;
  napi_valuetype type;
  if (!target || napi_typeof(m_env, target, &type) != napi_ok || type != napi_function) return false;
  napi_get_undefined(m_env, &undefined);
  std::vector<napi_value> argv = Arguments(args, argCount);
  const napi_status status =
      napi_call_function(m_env, undefined, target, argv.size(), argv.data(), &value);
  return Answer(status, value, result);
}

bool CPageHost::Construct(CCoreInstance&, NPObject* pObject, const NPVariant* args,
                          uint32_t argCount, NPVariant* result) {
  napi_value target = JsValueOf(pObject), value;
  napi_valuetype type;
  if (!target || napi_typeof(m_env, target, &type) != napi_ok || type != napi_function) return false;
  std::vector<napi_value> argv = Arguments(args, argCount);
  const napi_status status = napi_new_instance(m_env, target, argv.size(), argv.data(), &value);
  return Answer(status, value, result);
}

bool CPageHost::GetProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                            NPVariant* result) {
  napi_value key = IdentifierKey(name), target = JsValueOf(pObject), value = nullptr;
  if (!key || !target) return false;
  const napi_status status = napi_get_property(m_env, target, key, &value);
  return Answer(status, value, result);
}

bool CPageHost::SetProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                            const NPVariant& value) {
  napi_value key = IdentifierKey(name), target = JsValueOf(pObject);
  if (!key || !target) return false;
  const napi_status status = napi_set_property(m_env, target, key, FromVariant(value));
  return Answer(status, nullptr, nullptr);
}

bool CPageHost::RemoveProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  napi_value key = IdentifierKey(name), target = JsValueOf(pObject);
  bool removed = false;
  if (!key || !target) return false;
  const napi_status status = napi_delete_property(m_env, target, key, &removed);
  return Answer(status, nullptr, nullptr) && removed;
}

bool CPageHost::HasProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  napi_value key = IdentifierKey(name), target = JsValueOf(pObject);
  bool has = false;
  if (!key || !target) return false;
  const napi_status status = napi_has_property(m_env, target, key, &has);
  return Answer(status, nullptr, nullptr) && has;
}

bool CPageHost::HasMethod(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  napi_value key = IdentifierKey(name), target = JsValueOf(pObject), fn;
  napi_valuetype type;
  if (!key || !target) return false;
  if (napi_get_property(m_env, target, key, &fn) != napi_ok) {
    ReportPendingException();
    return false;
  }
  return napi_typeof(m_env, fn, &type) == napi_ok && type == napi_function;
}

bool CPageHost::Enumerate(CCoreInstance&, NPObject* pObject, std::vector<NPIdentifier>* pIds) {
  napi_value target = JsValueOf(pObject), names;
  uint32_t n = 0;
  if (!target || napi_get_property_names(m_env, target, &names) != napi_ok ||
      napi_get_array_length(m_env, names, &n) != napi_ok)
    return Answer(napi_generic_failure, nullptr, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    napi_value item;
    napi_get_element(m_env, names, i, &item);
    size_t length = 0;
    napi_get_value_string_utf8(m_env, item, nullptr, 0, &length);
    std::string name(length, '\0');
    napi_get_value_string_utf8(m_env, item, name.data(), length + 1, &length);
    pIds->push_back(CBrowserCore::IdentifierOfName(name));
  }
  return true;
}

bool CPageHost::Evaluate(CCoreInstance& inst, NPObject*, const std::string& script,
                         NPVariant* result) {
  napi_value window = Reference(Of(inst)->refWindow), code, value;
  if (!window) return false;
  napi_create_string_utf8(m_env, script.data(), script.size(), &code);
  // The hook answers {value} or null when the script threw (reported to the page's console).
  napi_value outcome = CallHook("evaluate", {window, code});
  napi_valuetype type;
  if (!outcome || napi_typeof(m_env, outcome, &type) != napi_ok || type != napi_object) return false;
  napi_get_named_property(m_env, outcome, "value", &value);
  if (result) ToVariant(value, result);
  return true;
}

NPObject* CPageHost::WindowObject(CCoreInstance& inst) {
  napi_value window = Reference(Of(inst)->refWindow);
  return window ? JsObjectOf(window) : nullptr;  // the core retains it for the plug-in
}

NPObject* CPageHost::ElementObject(CCoreInstance& inst) {
  napi_value element = Reference(Of(inst)->refElement);
  return element ? JsObjectOf(element) : nullptr;
}

void* CPageHost::NetscapeWindow(CCoreInstance& inst) { return Of(inst)->hWnd; }

bool CPageHost::OverrideValue(CCoreInstance&, NPNVariable variable, void* value) {
  if (variable != NPNVSupportsWindowless) return false;
  *static_cast<NPBool*>(value) = false;
  return true;
}

void CPageHost::RunScript(CCoreInstance& inst, const std::string& address) {
  napi_value window = Reference(Of(inst)->refWindow), code;
  if (!window) return;
  const std::string script = address.substr(std::string("javascript:").size());
  napi_create_string_utf8(m_env, script.data(), script.size(), &code);
  CallHook("runScript", {window, code});
}

void CPageHost::UrlRequest(CCoreInstance&, const std::string& method, const std::string& url,
                           const std::string& target, const std::string& body) {
  napi_value m, address, window, text;
  napi_create_string_utf8(m_env, method.data(), method.size(), &m);
  napi_create_string_utf8(m_env, url.data(), url.size(), &address);
  napi_create_string_utf8(m_env, target.data(), target.size(), &window);
  if (method == "POST") {
    napi_create_string_utf8(m_env, body.data(), body.size(), &text);
    CallHook("urlRequest", {m, address, window, text});
  } else {
    CallHook("urlRequest", {m, address, window});
  }
}

bool CPageHost::Cookie(CCoreInstance& inst, const std::string& url, std::string* pCookie) {
  napi_value window = Reference(Of(inst)->refWindow), address;
  if (!window) return false;
  napi_create_string_utf8(m_env, url.data(), url.size(), &address);
  napi_value cookie = CallHook("cookieFor", {window, address});
  size_t length = 0;
  if (!cookie || napi_get_value_string_utf8(m_env, cookie, nullptr, 0, &length) != napi_ok)
    return false;
  pCookie->resize(length);
  napi_get_value_string_utf8(m_env, cookie, pCookie->data(), length + 1, &length);
  return true;
}

bool CPageHost::SetCookie(CCoreInstance& inst, const std::string& url, const std::string& value) {
  napi_value window = Reference(Of(inst)->refWindow), address, cookie;
  if (!window) return false;
  napi_create_string_utf8(m_env, url.data(), url.size(), &address);
  napi_create_string_utf8(m_env, value.data(), value.size(), &cookie);
  return CallHook("setCookieFor", {window, address, cookie}) != nullptr;
}

void CPageHost::Status(CCoreInstance&, const std::string& text) {
  napi_value value;
  napi_create_string_utf8(m_env, text.data(), text.size(), &value);
  CallHook("status", {value});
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
      std::string text(length, '\0');
      napi_get_value_string_utf8(m_env, value, text.data(), length + 1, &length);
      return m_core.ToPluginString(text, pVariant);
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
        m_core.RetainForPlugin(pFace->pObject);
        OBJECT_TO_NPVARIANT(pFace->pObject, *pVariant);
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
        value = IsPageObject(variant.value.objectValue) ? JsValueOf(variant.value.objectValue)
                                                        : FaceFor(variant.value.objectValue);
      break;
    default:
      break;
  }
  if (!value) napi_get_undefined(m_env, &value);
  return value;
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
  CJsObject* pObject = JsObjectOf(value);
  if (pObject) m_core.RetainForPlugin(pObject);
  return pObject;
}

CJsObject* CPageHost::JsObjectOf(napi_value value) {
  napi_value found = WeakMapCall("get", {value});
  napi_valuetype type;
  CJsObject* pObject = nullptr;
  if (found && napi_typeof(m_env, found, &type) == napi_ok && type == napi_external) {
    void* p = nullptr;
    napi_get_value_external(m_env, found, &p);
    pObject = static_cast<CJsObject*>(p);
  } else {
    pObject = new CJsObject;
    pObject->_class = &g_jsClass;
    pObject->referenceCount = 0;
    napi_create_reference(m_env, value, 1, &pObject->ref);
    napi_value external;
    napi_create_external(m_env, pObject, nullptr, nullptr, &external);
    WeakMapCall("set", {value, external});
  }
  return pObject;
}

void CPageHost::PageObjectUnreferenced(NPObject* pObject) {
  CJsObject* pJs = static_cast<CJsObject*>(pObject);
  if (IsMainThread()) {
    DeleteJsObject(pJs);
    return;
  }
  // The last reference went on another thread: the page object is dropped on the main thread.
  CMainWork* pWork = new CMainWork{pJs};
  if (napi_call_threadsafe_function(m_tsfnMain, pWork, napi_tsfn_nonblocking) != napi_ok) {
    m_core.AddError("a page object's last release could not reach the main thread");
    delete pWork;
  }
}

void CPageHost::DeleteJsObject(CJsObject* pJs) {
  if (pJs->referenceCount != 0) return;  // taken up again meanwhile
  napi_value value = Reference(pJs->ref);
  if (value) WeakMapCall("delete", {value});
  napi_delete_reference(m_env, pJs->ref);
  delete pJs;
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
  CCoreInstance* inst = m_core.InstanceOf(m_core.OwnerOf(pObject));
  napi_value window = inst ? Reference(Of(*inst)->refWindow) : nullptr;
  if (!window) return nullptr;
  napi_value value = CallHook("makeFace", {jsHandle, window});
  if (!value) return nullptr;
  CPluginFace& face = m_faces[handle];
  face.pObject = pObject;
  m_core.RetainForBrowser(pObject);  // the page's reference, dropped with the face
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
  if (face.bAlive) m_core.ReleaseByBrowser(face.pObject);
}

// --- Main-thread calls -------------------------------------------------------------------------

void CPageHost::WakeMainThread() {
  if (napi_call_threadsafe_function(m_tsfnMain, nullptr, napi_tsfn_nonblocking) != napi_ok)
    m_core.AddError("NPN_PluginThreadAsyncCall could not reach the main thread");
}

void CPageHost::CallJsAsync(napi_env env, napi_value, void* context, void* data) {
  CPageHost* pHost = static_cast<CPageHost*>(context);
  CMainWork* pWork = static_cast<CMainWork*>(data);
  if (env) {
    if (pWork)
      pHost->DeleteJsObject(pWork->pDrop);
    else
      pHost->m_core.RunAsyncCalls();
  }
  delete pWork;
}
