// The addon's face to the script side (lib/host.js): plug-in library, instances, the faces of
// plug-in objects, figures, the plug-in's log, and a test-only call from a worker thread.
#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "PageHost.h"
#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"

namespace {

napi_value Undefined(napi_env env) {
  napi_value v;
  napi_get_undefined(env, &v);
  return v;
}

napi_value Number(napi_env env, double d) {
  napi_value v;
  napi_create_double(env, d, &v);
  return v;
}

napi_value String(napi_env env, const std::string& s) {
  napi_value v;
  napi_create_string_utf8(env, s.data(), s.size(), &v);
  return v;
}

napi_value Throw(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

struct CArgs {
  size_t argc = 8;
  napi_value argv[8];
  CArgs(napi_env env, napi_callback_info info) {
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    for (size_t i = argc; i < 8; ++i) argv[i] = Undefined(env);
  }
};

std::string StringOf(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return "";
  std::string s(length, '\0');
  napi_get_value_string_utf8(env, value, s.data(), length + 1, &length);
  return s;
}

int64_t IntOf(napi_env env, napi_value value) {
  int64_t n = 0;
  napi_get_value_int64(env, value, &n);
  return n;
}

std::vector<std::string> StringsOf(napi_env env, napi_value array) {
  std::vector<std::string> strings;
  uint32_t n = 0;
  if (napi_get_array_length(env, array, &n) != napi_ok) return strings;
  for (uint32_t i = 0; i < n; ++i) {
    napi_value item;
    napi_get_element(env, array, i, &item);
    strings.push_back(StringOf(env, item));
  }
  return strings;
}

CPageHost* RequireHost(napi_env env) {
  CPageHost* pHost = Host();
  if (!pHost) Throw(env, "the page host is not set up");
  return pHost;
}

// Arguments of a call into the plug-in: variants the host owns until the call returns.
struct CVariants {
  CPageHost* pHost;
  std::vector<NPVariant> items;
  CVariants(CPageHost* host, napi_env env, napi_value array) : pHost(host) {
    uint32_t n = 0;
    napi_get_array_length(env, array, &n);
    items.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      napi_value item;
      napi_get_element(env, array, i, &item);
      pHost->ToVariant(item, &items[i]);
    }
  }
  ~CVariants() {
    for (NPVariant& v : items) pHost->ReleaseVariant(&v);
  }
  const NPVariant* Data() const { return items.data(); }
};

// The plug-in object behind a face handle; throws when it is gone.
NPObject* FaceObject(napi_env env, CPageHost* pHost, napi_value handle) {
  CPluginFace* pFace = pHost->Face(IntOf(env, handle));
  if (!pFace || !pFace->bAlive || !pFace->pObject || !pFace->pObject->_class) {
    Throw(env, "the plug-in object is gone");
    return nullptr;
  }
  return pFace->pObject;
}

// The outcome of a call into the plug-in as the page sees it.
napi_value Outcome(napi_env env, CPageHost* pHost, bool ok, NPVariant* result) {
  const std::string exception = pHost->Core().TakeException();
  if (!exception.empty()) {
    pHost->ReleaseVariant(result);
    return Throw(env, exception);
  }
  if (!ok) return Throw(env, "Error calling method on NPObject.");
  napi_value value = pHost->FromVariant(*result);
  pHost->ReleaseVariant(result);
  return value;
}

// --- Library and settings ---------------------------------------------------------------------

napi_value LoadPlugin(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  return Number(env, pHost->LoadPlugin(StringOf(env, a.argv[0])));
}

napi_value LoadError(napi_env env, napi_callback_info) {
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  napi_value text;
  napi_create_string_utf8(env, pHost->Core().LoadError().c_str(), NAPI_AUTO_LENGTH, &text);
  return text;
}

napi_value ShutdownPlugin(napi_env env, napi_callback_info) {
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  return Number(env, pHost->ShutdownPlugin());
}

napi_value SetUserAgent(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  if (CPageHost* pHost = RequireHost(env)) pHost->SetUserAgent(StringOf(env, a.argv[0]));
  return Undefined(env);
}

napi_value SetHooks(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  if (CPageHost* pHost = RequireHost(env)) pHost->SetHooks(a.argv[0]);
  return Undefined(env);
}

// --- Instances -----------------------------------------------------------------------------

napi_value NewInstance(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // element, window, type, argn, argv
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  NPError result = NPERR_NO_ERROR;
  CPageInstance* pInstance =
      pHost->NewInstance(a.argv[0], a.argv[1], StringOf(env, a.argv[2]), StringsOf(env, a.argv[3]),
                         StringsOf(env, a.argv[4]), &result);
  napi_value answer;
  napi_create_object(env, &answer);
  napi_set_named_property(env, answer, "id", Number(env, pInstance->Id()));
  napi_set_named_property(env, answer, "result", Number(env, result));
  return answer;
}

CPageInstance* InstanceArg(napi_env env, CPageHost* pHost, napi_value id) {
  CPageInstance* pInstance = pHost->InstanceById(static_cast<int>(IntOf(env, id)));
  if (!pInstance) Throw(env, "no such plug-in instance");
  return pInstance;
}

napi_value SetWindow(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  CPageHost* pHost = RequireHost(env);
  CPageInstance* pInstance = pHost ? InstanceArg(env, pHost, a.argv[0]) : nullptr;
  if (!pInstance) return nullptr;
  return Number(env, pHost->SetWindow(pInstance, static_cast<uint32_t>(IntOf(env, a.argv[1])),
                                      static_cast<uint32_t>(IntOf(env, a.argv[2]))));
}

napi_value Scriptable(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  CPageHost* pHost = RequireHost(env);
  CPageInstance* pInstance = pHost ? InstanceArg(env, pHost, a.argv[0]) : nullptr;
  if (!pInstance) return nullptr;
  napi_value face = pHost->Scriptable(pInstance);
  if (face) return face;
  napi_value null;
  napi_get_null(env, &null);
  return null;
}

napi_value DestroyInstance(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  CPageHost* pHost = RequireHost(env);
  CPageInstance* pInstance = pHost ? InstanceArg(env, pHost, a.argv[0]) : nullptr;
  if (!pInstance) return nullptr;
  return Number(env, pHost->DestroyInstance(pInstance));
}

// --- Faces of plug-in objects --------------------------------------------------------------

NPIdentifier NameArg(napi_env env, napi_value name) {
  return CBrowserCore::IdentifierOfName(StringOf(env, name));
}

napi_value Boolean(napi_env env, bool b) {
  napi_value v;
  napi_get_boolean(env, b, &v);
  return v;
}

napi_value FaceHasMethod(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, name
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  return Boolean(env, pHost->Core().HasMethod(pObject, NameArg(env, a.argv[1])));
}

napi_value FaceHasProperty(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, name
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  return Boolean(env, pHost->Core().HasProperty(pObject, NameArg(env, a.argv[1])));
}

// Calls pObject with the page's arguments (a JavaScript array) through call(args, count,
// result) and hands the outcome to the page.
template <class F>
napi_value CallWithPageArgs(napi_env env, CPageHost* pHost, napi_value argsValue, F call) {
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  bool ok;
  {
    CVariants args(pHost, env, argsValue);
    ok = call(args.Data(), static_cast<uint32_t>(args.items.size()), &result);
  }
  return Outcome(env, pHost, ok, &result);
}

napi_value FaceInvoke(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, name, args
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  const NPIdentifier id = NameArg(env, a.argv[1]);
  return CallWithPageArgs(env, pHost, a.argv[2],
                          [&](const NPVariant* args, uint32_t count, NPVariant* result) {
                            return pHost->Core().Invoke(pObject, id, args, count, result);
                          });
}

napi_value FaceInvokeDefault(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, args
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  return CallWithPageArgs(env, pHost, a.argv[1],
                          [&](const NPVariant* args, uint32_t count, NPVariant* result) {
                            return pHost->Core().InvokeDefault(pObject, args, count, result);
                          });
}

napi_value FaceConstruct(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, args
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  return CallWithPageArgs(env, pHost, a.argv[1],
                          [&](const NPVariant* args, uint32_t count, NPVariant* result) {
                            return pHost->Core().Construct(pObject, args, count, result);
                          });
}

napi_value FaceGetProperty(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, name
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  NPVariant result;
  const bool ok = pHost->Core().GetProperty(pObject, NameArg(env, a.argv[1]), &result);
  return Outcome(env, pHost, ok, &result);
}

napi_value FaceSetProperty(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, name, value
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  NPVariant value;
  pHost->ToVariant(a.argv[2], &value);
  const bool ok = pHost->Core().SetProperty(pObject, NameArg(env, a.argv[1]), value);
  pHost->ReleaseVariant(&value);
  return Boolean(env, ok);
}

napi_value DropFace(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  if (CPageHost* pHost = Host()) pHost->DropFace(IntOf(env, a.argv[0]));
  return Undefined(env);
}

// --- Figures and errors ---------------------------------------------------------------------

napi_value Counts(napi_env env, napi_callback_info) {
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  napi_value counts;
  napi_create_object(env, &counts);
  CBrowserCore& core = pHost->Core();
  napi_set_named_property(env, counts, "pageObjects", Number(env, core.PageObjectCount()));
  napi_set_named_property(env, counts, "pluginObjects", Number(env, core.PluginObjectCount()));
  napi_set_named_property(env, counts, "faces", Number(env, pHost->FaceCount()));
  napi_set_named_property(env, counts, "blocks", Number(env, core.LiveBlocks()));
  return counts;
}

// Misuse seen so far; with a true argument the list is emptied.
napi_value Errors(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  bool take = false;
  napi_get_value_bool(env, a.argv[0], &take);
  const std::vector<std::string> errors =
      take ? pHost->Core().TakeErrors() : pHost->Core().Errors();
  napi_value array;
  napi_create_array_with_length(env, errors.size(), &array);
  for (size_t i = 0; i < errors.size(); ++i)
    napi_set_element(env, array, static_cast<uint32_t>(i), String(env, errors[i]));
  return array;
}

// --- The plug-in's log -------------------------------------------------------------------------

napi_value LogPath(napi_env env, napi_callback_info) {
  char path[MAX_PATH];
  GetLogFilePath(path);
  std::string text(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  return String(env, text);
}

napi_value DecodeLog(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // a Buffer of log bytes
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, a.argv[0], &data, &length) != napi_ok)
    return Throw(env, "decodeLog takes a Buffer");
  const LogDecodeResult result =
      DecodeLogRecords(std::string_view(static_cast<const char*>(data), length));
  napi_value answer, lines;
  napi_create_object(env, &answer);
  napi_create_array_with_length(env, result.lines.size(), &lines);
  for (size_t i = 0; i < result.lines.size(); ++i)
    napi_set_element(env, lines, static_cast<uint32_t>(i), String(env, result.lines[i]));
  napi_set_named_property(env, answer, "lines", lines);
  napi_set_named_property(env, answer, "consumed",
                          Number(env, static_cast<double>(result.consumed)));
  napi_value corrupt;
  napi_get_boolean(env, result.corrupt, &corrupt);
  napi_set_named_property(env, answer, "corrupt", corrupt);
  return answer;
}

// --- Test-only: a method of a plug-in object called on a worker thread -------------------------

struct CWorkerCall {
  CPageHost* pHost;
  NPObject* pObject;
  NPIdentifier id;
  std::vector<NPVariant> args;
  NPVariant result;
  bool ok = false;
  napi_deferred deferred;
  napi_threadsafe_function tsfn;
  std::thread thread;
};

void FinishWorkerCall(napi_env env, napi_value, void*, void* data) {
  CWorkerCall* pCall = static_cast<CWorkerCall*>(data);
  pCall->thread.join();
  if (env) {
    if (pCall->ok) {
      napi_resolve_deferred(env, pCall->deferred, pCall->pHost->FromVariant(pCall->result));
    } else {
      napi_value message, error;
      napi_create_string_utf8(env, "Error calling method on NPObject.", NAPI_AUTO_LENGTH, &message);
      napi_create_error(env, nullptr, message, &error);
      napi_reject_deferred(env, pCall->deferred, error);
    }
    pCall->pHost->ReleaseVariant(&pCall->result);
    for (NPVariant& v : pCall->args) pCall->pHost->ReleaseVariant(&v);
    pCall->pHost->Core().ReleaseByBrowser(pCall->pObject);
  }
  delete pCall;
}

napi_value InvokeOnWorker(napi_env env, napi_callback_info info) {
  CArgs a(env, info);  // handle, name, args
  CPageHost* pHost = RequireHost(env);
  NPObject* pObject = pHost ? FaceObject(env, pHost, a.argv[0]) : nullptr;
  if (!pObject) return nullptr;
  if (!pObject->_class->invoke) return Throw(env, "the object has no methods");
  CWorkerCall* pCall = new CWorkerCall;
  pCall->pHost = pHost;
  pHost->Core().RetainForBrowser(pObject);
  pCall->pObject = pObject;
  pCall->id = NameArg(env, a.argv[1]);
  VOID_TO_NPVARIANT(pCall->result);
  uint32_t n = 0;
  napi_get_array_length(env, a.argv[2], &n);
  pCall->args.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    napi_value item;
    napi_get_element(env, a.argv[2], i, &item);
    pHost->ToVariant(item, &pCall->args[i]);
  }
  napi_value promise, name;
  napi_create_promise(env, &pCall->deferred, &promise);
  napi_create_string_utf8(env, "zerod25od-page worker call", NAPI_AUTO_LENGTH, &name);
  napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, nullptr,
                                  FinishWorkerCall, &pCall->tsfn);
  pCall->thread = std::thread([pCall] {
    NPObject* pObject = pCall->pObject;
    pCall->ok = pObject->_class->invoke(pObject, pCall->id, pCall->args.data(),
                                        static_cast<uint32_t>(pCall->args.size()), &pCall->result);
    napi_threadsafe_function tsfn = pCall->tsfn;
    napi_call_threadsafe_function(tsfn, pCall, napi_tsfn_blocking);
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  });
  return promise;
}

// deliverEdit(field, start, end, text, length): an edit of a guarded field, true when the engine
// took it. The text's bytes are overwritten once handed over.
napi_value DeliverEdit(napi_env env, napi_callback_info info) {
  CArgs a(env, info);
  CPageHost* pHost = RequireHost(env);
  if (!pHost) return nullptr;
  auto Index = [&](napi_value v) -> uint32_t {
    int64_t n = -1;
    napi_valuetype type;
    if (napi_typeof(env, v, &type) != napi_ok || type != napi_number) return UINT32_MAX;
    napi_get_value_int64(env, v, &n);
    return n >= 0 && n < UINT32_MAX ? static_cast<uint32_t>(n) : UINT32_MAX;
  };
  std::string text = StringOf(env, a.argv[3]);
  const bool bTaken =
      pHost->DeliverEdit(a.argv[0], Index(a.argv[1]), Index(a.argv[2]), text, Index(a.argv[4]));
  std::fill(text.begin(), text.end(), '\0');
  return Boolean(env, bTaken);
}

void Define(napi_env env, napi_value target, const char* name, napi_callback cb) {
  napi_value fn;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, cb, nullptr, &fn);
  napi_set_named_property(env, target, name, fn);
}

}  // namespace

NAPI_MODULE_INIT() {
  if (!Host()) SetHost(new CPageHost(env));  // one host per process, on its main thread
  Define(env, exports, "loadPlugin", LoadPlugin);
  Define(env, exports, "loadError", LoadError);
  Define(env, exports, "shutdownPlugin", ShutdownPlugin);
  Define(env, exports, "setUserAgent", SetUserAgent);
  Define(env, exports, "setHooks", SetHooks);
  Define(env, exports, "newInstance", NewInstance);
  Define(env, exports, "setWindow", SetWindow);
  Define(env, exports, "scriptable", Scriptable);
  Define(env, exports, "destroyInstance", DestroyInstance);
  Define(env, exports, "hasMethod", FaceHasMethod);
  Define(env, exports, "hasProperty", FaceHasProperty);
  Define(env, exports, "invoke", FaceInvoke);
  Define(env, exports, "invokeDefault", FaceInvokeDefault);
  Define(env, exports, "construct", FaceConstruct);
  Define(env, exports, "getProperty", FaceGetProperty);
  Define(env, exports, "setProperty", FaceSetProperty);
  Define(env, exports, "dropFace", DropFace);
  Define(env, exports, "deliverEdit", DeliverEdit);
  Define(env, exports, "counts", Counts);
  Define(env, exports, "errors", Errors);
  Define(env, exports, "logPath", LogPath);
  Define(env, exports, "decodeLog", DecodeLog);
  napi_value testing;
  napi_create_object(env, &testing);
  Define(env, testing, "invokeOnWorker", InvokeOnWorker);
  napi_set_named_property(env, exports, "testing", testing);
  return exports;
}
