// The browser functions of the table, over the page.
#include <climits>
#include <cstring>

#include "PageHost.h"

namespace {

// The host, when the call may touch the page: on the main thread only.
CPageHost* PageHost(const char* function) {
  CPageHost* pHost = Host();
  if (!pHost) return nullptr;
  if (!pHost->IsMainThread()) {
    pHost->AddError(std::string(function) + " called off the main thread");
    return nullptr;
  }
  return pHost;
}

// A live instance and a page object: what every call on a scripting object needs.
bool CheckCall(CPageHost* pHost, const char* function, NPP npp, NPObject* obj) {
  if (!pHost->InstanceOf(npp)) {
    pHost->AddError(std::string(function) + " with an instance that is not alive");
    return false;
  }
  if (!obj) return false;
  return true;
}

std::vector<napi_value> Arguments(CPageHost* pHost, const NPVariant* args, uint32_t argCount) {
  std::vector<napi_value> values;
  for (uint32_t i = 0; args && i < argCount; ++i) values.push_back(pHost->FromVariant(args[i]));
  return values;
}

// The result of a page call into the variant; false when the call threw.
bool Answer(CPageHost* pHost, napi_status status, napi_value value, NPVariant* result) {
  if (status != napi_ok) {
    pHost->ReportPendingException();
    return false;
  }
  if (result) pHost->ToVariant(value, result);
  return true;
}

NPError GetURL(NPP npp, const char* url, const char* target) {
  CPageHost* pHost = PageHost("NPN_GetURL");
  if (!pHost) return NPERR_GENERIC_ERROR;
  CPageInstance* pInstance = pHost->InstanceOf(npp);
  if (!pInstance) return NPERR_INVALID_INSTANCE_ERROR;
  if (!url) return NPERR_INVALID_URL;
  if (strncmp(url, "javascript:", 11) == 0) {
    pHost->QueueScript(pInstance, url + 11);
    return NPERR_NO_ERROR;
  }
  napi_value method, address, window;
  napi_create_string_utf8(pHost->Env(), "GET", NAPI_AUTO_LENGTH, &method);
  napi_create_string_utf8(pHost->Env(), url, NAPI_AUTO_LENGTH, &address);
  napi_create_string_utf8(pHost->Env(), target ? target : "", NAPI_AUTO_LENGTH, &window);
  pHost->CallHook("urlRequest", {method, address, window});
  return NPERR_NO_ERROR;
}

NPError PostURL(NPP npp, const char* url, const char* target, uint32_t len, const char* buf,
                NPBool file) {
  CPageHost* pHost = PageHost("NPN_PostURL");
  if (!pHost) return NPERR_GENERIC_ERROR;
  if (!pHost->InstanceOf(npp)) return NPERR_INVALID_INSTANCE_ERROR;
  if (!url) return NPERR_INVALID_URL;
  if (file) return NPERR_FILE_NOT_FOUND;  // the host posts no local files
  napi_value method, address, window, body;
  napi_create_string_utf8(pHost->Env(), "POST", NAPI_AUTO_LENGTH, &method);
  napi_create_string_utf8(pHost->Env(), url, NAPI_AUTO_LENGTH, &address);
  napi_create_string_utf8(pHost->Env(), target ? target : "", NAPI_AUTO_LENGTH, &window);
  napi_create_string_utf8(pHost->Env(), buf ? buf : "", buf ? len : 0, &body);
  pHost->CallHook("urlRequest", {method, address, window, body});
  return NPERR_NO_ERROR;
}

NPError GetURLNotify(NPP npp, const char* url, const char* target, void*) {
  return GetURL(npp, url, target);
}

NPError PostURLNotify(NPP npp, const char* url, const char* target, uint32_t len, const char* buf,
                      NPBool file, void*) {
  return PostURL(npp, url, target, len, buf, file);
}

// Streams from the plug-in to the page are not shown anywhere: the host refuses them.
NPError RequestRead(NPStream*, NPByteRange*) { return NPERR_STREAM_NOT_SEEKABLE; }
NPError NewStream(NPP, NPMIMEType, const char*, NPStream**) { return NPERR_GENERIC_ERROR; }
int32_t Write(NPP, NPStream*, int32_t, void*) { return -1; }
NPError DestroyStream(NPP, NPStream*, NPReason) { return NPERR_INVALID_PARAM; }

void Status(NPP npp, const char* message) {
  CPageHost* pHost = PageHost("NPN_Status");
  if (!pHost || !pHost->InstanceOf(npp)) return;
  napi_value text;
  napi_create_string_utf8(pHost->Env(), message ? message : "", NAPI_AUTO_LENGTH, &text);
  pHost->CallHook("status", {text});
}

const char* UserAgent(NPP) {
  CPageHost* pHost = Host();
  return pHost ? pHost->UserAgent() : "";
}

void* MemAlloc(uint32_t size) {
  CPageHost* pHost = Host();
  return pHost ? pHost->MemAlloc(size) : nullptr;
}

void MemFree(void* p) {
  if (CPageHost* pHost = Host()) pHost->MemFree(p);
}

uint32_t MemFlush(uint32_t) { return 0; }
void ReloadPlugins(NPBool) {}
void* GetJavaEnv() { return nullptr; }
void* GetJavaPeer(NPP) { return nullptr; }

NPError GetValue(NPP npp, NPNVariable variable, void* value) {
  CPageHost* pHost = PageHost("NPN_GetValue");
  if (!pHost) return NPERR_GENERIC_ERROR;
  if (!value) return NPERR_INVALID_PARAM;
  CPageInstance* pInstance = pHost->InstanceOf(npp);
  if (!pInstance) return NPERR_INVALID_INSTANCE_ERROR;
  switch (variable) {
    case NPNVWindowNPObject:
    case NPNVPluginElementNPObject: {
      napi_value object = nullptr;
      napi_get_reference_value(
          pHost->Env(),
          variable == NPNVWindowNPObject ? pInstance->refWindow : pInstance->refElement, &object);
      NPObject* pObject = object ? pHost->JsObjectFor(object) : nullptr;
      if (!pObject) return NPERR_GENERIC_ERROR;
      *static_cast<NPObject**>(value) = pObject;
      return NPERR_NO_ERROR;
    }
    case NPNVjavascriptEnabledBool:
      *static_cast<NPBool*>(value) = true;
      return NPERR_NO_ERROR;
    case NPNVisOfflineBool:
    case NPNVprivateModeBool:
    case NPNVSupportsWindowless:
    case NPNVSupportsXEmbedBool:
      *static_cast<NPBool*>(value) = false;
      return NPERR_NO_ERROR;
    case NPNVnetscapeWindow:
      *static_cast<void**>(value) = pInstance->hWnd;
      return NPERR_NO_ERROR;
    default:
      return NPERR_GENERIC_ERROR;
  }
}

NPError SetValue(NPP npp, NPPVariable, void*) {
  CPageHost* pHost = PageHost("NPN_SetValue");
  if (!pHost) return NPERR_GENERIC_ERROR;
  return pHost->InstanceOf(npp) ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

void InvalidateRect(NPP, NPRect*) {}
void InvalidateRegion(NPP, NPRegion) {}
void ForceRedraw(NPP) {}

NPIdentifier GetStringIdentifier(const NPUTF8* name) {
  CPageHost* pHost = Host();
  return pHost && name ? pHost->StringIdentifier(name) : nullptr;
}

void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
  CPageHost* pHost = Host();
  for (int32_t i = 0; pHost && names && ids && i < count; ++i)
    ids[i] = names[i] ? pHost->StringIdentifier(names[i]) : nullptr;
}

NPIdentifier GetIntIdentifier(int32_t n) {
  CPageHost* pHost = Host();
  return pHost ? pHost->IntIdentifier(n) : nullptr;
}

bool IdentifierIsString(NPIdentifier id) {
  CPageHost* pHost = Host();
  bool bString = false;
  return pHost && pHost->IsIdentifier(id, &bString, nullptr, nullptr) && bString;
}

NPUTF8* UTF8FromIdentifier(NPIdentifier id) {
  CPageHost* pHost = Host();
  bool bString = false;
  std::string name;
  if (!pHost || !pHost->IsIdentifier(id, &bString, &name, nullptr) || !bString) return nullptr;
  char* copy = static_cast<char*>(pHost->MemAlloc(static_cast<uint32_t>(name.size() + 1)));
  if (copy) memcpy(copy, name.c_str(), name.size() + 1);
  return copy;
}

int32_t IntFromIdentifier(NPIdentifier id) {
  CPageHost* pHost = Host();
  bool bString = true;
  int32_t n = 0;
  if (!pHost || !pHost->IsIdentifier(id, &bString, nullptr, &n) || bString) return INT32_MIN;
  return n;
}

NPObject* CreateObject(NPP npp, NPClass* aClass) {
  CPageHost* pHost = PageHost("NPN_CreateObject");
  return pHost ? pHost->CreateObject(npp, aClass) : nullptr;
}

NPObject* RetainObject(NPObject* obj) {
  CPageHost* pHost = Host();
  return pHost ? pHost->Retain(obj) : nullptr;
}

void ReleaseObject(NPObject* obj) {
  if (CPageHost* pHost = Host()) pHost->Release(obj);
}

bool Invoke(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
  if (result) VOID_TO_NPVARIANT(*result);
  CPageHost* pHost = PageHost("NPN_Invoke");
  if (!pHost || !CheckCall(pHost, "NPN_Invoke", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->invoke &&
           obj->_class->invoke(obj, name, args, argCount, result);
  napi_env env = pHost->Env();
  napi_value key = pHost->IdentifierKey(name), target = pHost->JsValueOf(obj), fn, value;
  napi_valuetype type;
  if (!key || !target) return false;
  if (napi_get_property(env, target, key, &fn) != napi_ok)
    return Answer(pHost, napi_generic_failure, nullptr, nullptr);
  if (napi_typeof(env, fn, &type) != napi_ok || type != napi_function) return false;
  std::vector<napi_value> argv = Arguments(pHost, args, argCount);
  const napi_status status = napi_call_function(env, target, fn, argv.size(), argv.data(), &value);
  return Answer(pHost, status, value, result);
}

bool InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                   NPVariant* result) {
  if (result) VOID_TO_NPVARIANT(*result);
  CPageHost* pHost = PageHost("NPN_InvokeDefault");
  if (!pHost || !CheckCall(pHost, "NPN_InvokeDefault", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->invokeDefault &&
           obj->_class->invokeDefault(obj, args, argCount, result);
  napi_env env = pHost->Env();
  napi_value target = pHost->JsValueOf(obj), undefined, value;
  napi_valuetype type;
  if (!target || napi_typeof(env, target, &type) != napi_ok || type != napi_function) return false;
  napi_get_undefined(env, &undefined);
  std::vector<napi_value> argv = Arguments(pHost, args, argCount);
  const napi_status status =
      napi_call_function(env, undefined, target, argv.size(), argv.data(), &value);
  return Answer(pHost, status, value, result);
}

bool Evaluate(NPP npp, NPObject* obj, NPString* script, NPVariant* result) {
  if (result) VOID_TO_NPVARIANT(*result);
  CPageHost* pHost = PageHost("NPN_Evaluate");
  if (!pHost || !CheckCall(pHost, "NPN_Evaluate", npp, obj) || !script) return false;
  CPageInstance* pInstance = pHost->InstanceOf(npp);
  napi_env env = pHost->Env();
  napi_value window = nullptr, code, value;
  napi_get_reference_value(env, pInstance->refWindow, &window);
  if (!window) return false;
  napi_create_string_utf8(env, script->UTF8Characters ? script->UTF8Characters : "",
                          script->UTF8Characters ? script->UTF8Length : 0, &code);
  // The hook answers {value} or null when the script threw (reported to the page's console).
  napi_value outcome = pHost->CallHook("evaluate", {window, code});
  napi_valuetype type;
  if (!outcome || napi_typeof(env, outcome, &type) != napi_ok || type != napi_object) return false;
  napi_get_named_property(env, outcome, "value", &value);
  if (result) pHost->ToVariant(value, result);
  return true;
}

bool GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result) {
  if (result) VOID_TO_NPVARIANT(*result);
  CPageHost* pHost = PageHost("NPN_GetProperty");
  if (!pHost || !CheckCall(pHost, "NPN_GetProperty", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->getProperty && obj->_class->getProperty(obj, name, result);
  napi_value key = pHost->IdentifierKey(name), target = pHost->JsValueOf(obj), value = nullptr;
  if (!key || !target) return false;
  const napi_status status = napi_get_property(pHost->Env(), target, key, &value);
  return Answer(pHost, status, value, result);
}

bool SetProperty(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* value) {
  CPageHost* pHost = PageHost("NPN_SetProperty");
  if (!pHost || !value || !CheckCall(pHost, "NPN_SetProperty", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->setProperty && obj->_class->setProperty(obj, name, value);
  napi_value key = pHost->IdentifierKey(name), target = pHost->JsValueOf(obj);
  if (!key || !target) return false;
  const napi_status status =
      napi_set_property(pHost->Env(), target, key, pHost->FromVariant(*value));
  return Answer(pHost, status, nullptr, nullptr);
}

bool RemoveProperty(NPP npp, NPObject* obj, NPIdentifier name) {
  CPageHost* pHost = PageHost("NPN_RemoveProperty");
  if (!pHost || !CheckCall(pHost, "NPN_RemoveProperty", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->removeProperty && obj->_class->removeProperty(obj, name);
  napi_value key = pHost->IdentifierKey(name), target = pHost->JsValueOf(obj);
  bool removed = false;
  if (!key || !target) return false;
  const napi_status status = napi_delete_property(pHost->Env(), target, key, &removed);
  return Answer(pHost, status, nullptr, nullptr) && removed;
}

bool HasProperty(NPP npp, NPObject* obj, NPIdentifier name) {
  CPageHost* pHost = PageHost("NPN_HasProperty");
  if (!pHost || !CheckCall(pHost, "NPN_HasProperty", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->hasProperty && obj->_class->hasProperty(obj, name);
  napi_value key = pHost->IdentifierKey(name), target = pHost->JsValueOf(obj);
  bool has = false;
  if (!key || !target) return false;
  const napi_status status = napi_has_property(pHost->Env(), target, key, &has);
  return Answer(pHost, status, nullptr, nullptr) && has;
}

bool HasMethod(NPP npp, NPObject* obj, NPIdentifier name) {
  CPageHost* pHost = PageHost("NPN_HasMethod");
  if (!pHost || !CheckCall(pHost, "NPN_HasMethod", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && obj->_class->hasMethod && obj->_class->hasMethod(obj, name);
  napi_value key = pHost->IdentifierKey(name), target = pHost->JsValueOf(obj), fn;
  napi_valuetype type;
  if (!key || !target) return false;
  if (napi_get_property(pHost->Env(), target, key, &fn) != napi_ok) {
    pHost->ReportPendingException();
    return false;
  }
  return napi_typeof(pHost->Env(), fn, &type) == napi_ok && type == napi_function;
}

void ReleaseVariantValue(NPVariant* variant) {
  if (CPageHost* pHost = Host()) pHost->ReleaseVariant(variant);
}

void SetException(NPObject*, const NPUTF8* message) {
  if (CPageHost* pHost = Host()) pHost->SetException(message ? message : "");
}

void PushPopupsEnabledState(NPP, NPBool) {}
void PopPopupsEnabledState(NPP) {}

bool Enumerate(NPP npp, NPObject* obj, NPIdentifier** ids, uint32_t* count) {
  CPageHost* pHost = PageHost("NPN_Enumerate");
  if (!pHost || !ids || !count || !CheckCall(pHost, "NPN_Enumerate", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && NP_CLASS_STRUCT_VERSION_HAS_ENUM(obj->_class) && obj->_class->enumerate &&
           obj->_class->enumerate(obj, ids, count);
  napi_env env = pHost->Env();
  napi_value target = pHost->JsValueOf(obj), names;
  uint32_t n = 0;
  if (!target || napi_get_property_names(env, target, &names) != napi_ok ||
      napi_get_array_length(env, names, &n) != napi_ok)
    return Answer(pHost, napi_generic_failure, nullptr, nullptr);
  *ids = static_cast<NPIdentifier*>(pHost->MemAlloc(sizeof(NPIdentifier) * (n ? n : 1)));
  if (!*ids) return false;
  for (uint32_t i = 0; i < n; ++i) {
    napi_value item;
    napi_get_element(env, names, i, &item);
    size_t length = 0;
    napi_get_value_string_utf8(env, item, nullptr, 0, &length);
    std::string name(length, '\0');
    napi_get_value_string_utf8(env, item, name.data(), length + 1, &length);
    (*ids)[i] = pHost->IdentifierOfName(name);
  }
  *count = n;
  return true;
}

void PluginThreadAsyncCall(NPP npp, void (*func)(void*), void* userData) {
  CPageHost* pHost = Host();
  if (pHost && func) pHost->PostToMain(npp, func, userData);
}

bool Construct(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
               NPVariant* result) {
  if (result) VOID_TO_NPVARIANT(*result);
  CPageHost* pHost = PageHost("NPN_Construct");
  if (!pHost || !CheckCall(pHost, "NPN_Construct", npp, obj)) return false;
  if (!pHost->IsJsObject(obj))
    return obj->_class && NP_CLASS_STRUCT_VERSION_HAS_CTOR(obj->_class) && obj->_class->construct &&
           obj->_class->construct(obj, args, argCount, result);
  napi_env env = pHost->Env();
  napi_value target = pHost->JsValueOf(obj), value;
  napi_valuetype type;
  if (!target || napi_typeof(env, target, &type) != napi_ok || type != napi_function) return false;
  std::vector<napi_value> argv = Arguments(pHost, args, argCount);
  const napi_status status = napi_new_instance(env, target, argv.size(), argv.data(), &value);
  return Answer(pHost, status, value, result);
}

NPError GetValueForURL(NPP npp, NPNURLVariable variable, const char* url, char** value,
                       uint32_t* len) {
  CPageHost* pHost = PageHost("NPN_GetValueForURL");
  if (!pHost) return NPERR_GENERIC_ERROR;
  CPageInstance* pInstance = pHost->InstanceOf(npp);
  if (!pInstance || !url || !value || !len) return NPERR_INVALID_PARAM;
  std::string text;
  if (variable == NPNURLVCookie) {
    napi_value window = nullptr, address, cookie;
    napi_get_reference_value(pHost->Env(), pInstance->refWindow, &window);
    napi_create_string_utf8(pHost->Env(), url, NAPI_AUTO_LENGTH, &address);
    cookie = window ? pHost->CallHook("cookieFor", {window, address}) : nullptr;
    size_t length = 0;
    if (!cookie || napi_get_value_string_utf8(pHost->Env(), cookie, nullptr, 0, &length) != napi_ok)
      return NPERR_GENERIC_ERROR;
    text.resize(length);
    napi_get_value_string_utf8(pHost->Env(), cookie, text.data(), length + 1, &length);
  } else if (variable == NPNURLVProxy) {
    text = "DIRECT";
  } else {
    return NPERR_INVALID_PARAM;
  }
  *value = static_cast<char*>(pHost->MemAlloc(static_cast<uint32_t>(text.size() + 1)));
  if (!*value) return NPERR_OUT_OF_MEMORY_ERROR;
  memcpy(*value, text.c_str(), text.size() + 1);
  *len = static_cast<uint32_t>(text.size());
  return NPERR_NO_ERROR;
}

NPError SetValueForURL(NPP npp, NPNURLVariable variable, const char* url, const char* value,
                       uint32_t len) {
  CPageHost* pHost = PageHost("NPN_SetValueForURL");
  if (!pHost) return NPERR_GENERIC_ERROR;
  CPageInstance* pInstance = pHost->InstanceOf(npp);
  if (!pInstance || !url || !value || variable != NPNURLVCookie) return NPERR_INVALID_PARAM;
  napi_value window = nullptr, address, cookie;
  napi_get_reference_value(pHost->Env(), pInstance->refWindow, &window);
  napi_create_string_utf8(pHost->Env(), url, NAPI_AUTO_LENGTH, &address);
  napi_create_string_utf8(pHost->Env(), value, len, &cookie);
  return window && pHost->CallHook("setCookieFor", {window, address, cookie}) ? NPERR_NO_ERROR
                                                                              : NPERR_GENERIC_ERROR;
}

NPError GetAuthenticationInfo(NPP, const char*, const char*, int32_t, const char*, const char*,
                              char**, uint32_t*, char**, uint32_t*) {
  return NPERR_GENERIC_ERROR;  // the host keeps no credentials
}

}  // namespace

void FillBrowserFuncs(NPNetscapeFuncs& f) {
  f.geturl = GetURL;
  f.posturl = PostURL;
  f.requestread = RequestRead;
  f.newstream = NewStream;
  f.write = Write;
  f.destroystream = DestroyStream;
  f.status = Status;
  f.uagent = UserAgent;
  f.memalloc = MemAlloc;
  f.memfree = MemFree;
  f.memflush = MemFlush;
  f.reloadplugins = ReloadPlugins;
  f.getJavaEnv = GetJavaEnv;
  f.getJavaPeer = GetJavaPeer;
  f.geturlnotify = GetURLNotify;
  f.posturlnotify = PostURLNotify;
  f.getvalue = GetValue;
  f.setvalue = SetValue;
  f.invalidaterect = InvalidateRect;
  f.invalidateregion = InvalidateRegion;
  f.forceredraw = ForceRedraw;
  f.getstringidentifier = GetStringIdentifier;
  f.getstringidentifiers = GetStringIdentifiers;
  f.getintidentifier = GetIntIdentifier;
  f.identifierisstring = IdentifierIsString;
  f.utf8fromidentifier = UTF8FromIdentifier;
  f.intfromidentifier = IntFromIdentifier;
  f.createobject = CreateObject;
  f.retainobject = RetainObject;
  f.releaseobject = ReleaseObject;
  f.invoke = Invoke;
  f.invokeDefault = InvokeDefault;
  f.evaluate = Evaluate;
  f.getproperty = GetProperty;
  f.setproperty = SetProperty;
  f.removeproperty = RemoveProperty;
  f.hasproperty = HasProperty;
  f.hasmethod = HasMethod;
  f.releasevariantvalue = ReleaseVariantValue;
  f.setexception = SetException;
  f.pushpopupsenabledstate = PushPopupsEnabledState;
  f.poppopupsenabledstate = PopPopupsEnabledState;
  f.enumerate = Enumerate;
  f.pluginthreadasynccall = PluginThreadAsyncCall;
  f.construct = Construct;
  f.getvalueforurl = GetValueForURL;
  f.setvalueforurl = SetValueForURL;
  f.getauthenticationinfo = GetAuthenticationInfo;
}
