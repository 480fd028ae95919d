#include "NativeHost.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "HostSystem.h"

const char* const kMimeType = "application/kestor/vrt/zerod25od";

namespace {

const char* const kRefused = "Error calling method on NPObject.";

// Page objects: the core sends every operation on them to the page; a plug-in calling their
// class directly finds nothing.
NPClass g_remoteClass = {NP_CLASS_STRUCT_VERSION,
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

// A request the page got wrong: answered with the message, nothing else changes.
struct CBadRequest {
  std::string message;
};

const json& Field(const json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end()) throw CBadRequest{std::string("missing field \"") + name + "\""};
  return *it;
}

int64_t HandleField(const json& request, const char* name) {
  const json& v = Field(request, name);
  if (!v.is_number_integer() || v.get<int64_t>() <= 0)
    throw CBadRequest{std::string("field \"") + name + "\" is no handle"};
  return v.get<int64_t>();
}

std::string Text(const json& request, const char* name) {
  const json& v = Field(request, name);
  if (!v.is_string()) throw CBadRequest{std::string("field \"") + name + "\" is no string"};
  return v.get<std::string>();
}

const json& Array(const json& request, const char* name) {
  static const json empty = json::array();
  auto it = request.find(name);
  if (it == request.end()) return empty;
  if (!it->is_array()) throw CBadRequest{std::string("field \"") + name + "\" is no array"};
  return *it;
}

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Log(const std::string& text) { fprintf(stderr, "zerod25od-host: %s\n", text.c_str()); }

}  // namespace

CNativeHost::CNativeHost(CChannel& channel, int timeoutMs)
    : m_channel(channel), m_nTimeoutMs(timeoutMs), m_core(*this) {
  m_core.SetMainThreadOnly(true);
  m_core.SetDeallocateOnMainThread(true);
}

CNativeHost::~CNativeHost() {
  m_bEnd = true;
  m_core.ShutdownPlugin(false);  // the process ends next: the library stays mapped
  for (auto& [handle, p] : m_remote) delete p;
}

NPError CNativeHost::LoadPlugin(const std::string& path) {
  return m_core.LoadPlugin(path, m_core.Table());
}

// --- The loop ------------------------------------------------------------------------------------

int CNativeHost::Serve() {
  while (!m_bEnd) {
    std::string text;
    switch (m_channel.Next(-1, &text)) {
      case CChannel::eMessage:
        Handle(text);
        break;
      case CChannel::eTooLarge:
        SendAnswer(nullptr, false, nullptr,
                   "message of " + text + " bytes refused: the limit is " +
                       std::to_string(kMaxMessage) + " bytes");
        break;
      case CChannel::eWake:
        m_core.RunAsyncCalls();
        break;
      case CChannel::eEnd:
        m_bEnd = true;
        break;
      case CChannel::eTimeout:
        break;
    }
    RunDeferred();
  }
  // The page closed: its instances end, then the plug-in.
  for (CCoreInstance* inst : m_core.Instances())
    if (inst->bAlive) m_core.DestroyInstance(*inst);
  m_core.ShutdownPlugin(false);  // the process ends next: the library stays mapped
  return 0;
}

void CNativeHost::RunDeferred() {
  while (!m_deferredDestroys.empty()) {
    CCoreInstance* inst = m_deferredDestroys.front();
    m_deferredDestroys.erase(m_deferredDestroys.begin());
    if (inst->bAlive) m_core.DestroyInstance(*inst);
  }
}

void CNativeHost::SendAnswer(const json& id, bool ok, const json& value,
                             const std::string& error) {
  json answer = {{"re", id}, {"ok", ok}};
  if (ok)
    answer["value"] = value;
  else
    answer["error"] = error;
  if (!m_channel.Send(Dump(answer))) {
    if (ok) {
      answer = {{"re", id}, {"ok", false}, {"error", "the result is larger than 1 MiB"}};
      if (m_channel.Send(Dump(answer))) return;
    }
    m_bEnd = true;  // the output is gone
  }
}

void CNativeHost::Notify(json notice) {
  if (!m_channel.Send(Dump(notice))) Log("a notice to the page was too large or not sent");
}

void CNativeHost::Handle(const std::string& text) {
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    SendAnswer(nullptr, false, nullptr, "malformed message: not a JSON object");
    return;
  }
  auto re = message.find("re");
  if (re != message.end()) {
    // An answer to one of the host's requests; late answers (after a time-out) are dropped.
    if (!re->is_number_integer() || !m_waiting.count(re->get<int64_t>())) return;
    CAnswer answer;
    auto ok = message.find("ok");
    answer.bOk = ok != message.end() && ok->is_boolean() && ok->get<bool>();
    auto value = message.find("value");
    answer.value = value != message.end() ? *value : json{{"t", "undefined"}};
    auto error = message.find("error");
    answer.error = error != message.end() && error->is_string() ? error->get<std::string>()
                                                                : "the page refused";
    m_answers[re->get<int64_t>()] = std::move(answer);
    return;
  }
  json id = nullptr;
  auto idIt = message.find("id");
  if (idIt != message.end()) {
    if (!idIt->is_number_integer()) {
      SendAnswer(nullptr, false, nullptr, "malformed message: \"id\" is no integer");
      return;
    }
    id = *idIt;
  }
  auto opIt = message.find("op");
  if (opIt == message.end() || !opIt->is_string()) {
    SendAnswer(id, false, nullptr, "malformed message: no \"op\" and no \"re\"");
    return;
  }
  const std::string op = opIt->get<std::string>();
  try {
    if (!m_bHello && op != "hello") throw CBadRequest{"the first request must be \"hello\""};
    json value = Serve(op, message);
    if (op == "input" && message.contains("text") && message["text"].is_string()) {
      std::string& typed = message["text"].get_ref<std::string&>();
      std::fill(typed.begin(), typed.end(), '\0');  // typed text stays with the engine only
    }
    if (!id.is_null()) SendAnswer(id, true, value, "");
  } catch (const CBadRequest& bad) {
    if (!id.is_null() || op != "release") SendAnswer(id, false, nullptr, bad.message);
  } catch (const json::exception& e) {
    SendAnswer(id, false, nullptr, std::string("bad request: ") + e.what());
  }
}

CNativeHost::CAnswer CNativeHost::Ask(json request) {
  CAnswer answer;
  if (m_bEnd) {
    answer.error = "the page went away";
    return answer;
  }
  const int64_t id = ++m_nNextRequest;
  request["id"] = id;
  if (!m_channel.Send(Dump(request))) {
    answer.error = "the request is larger than 1 MiB";
    return answer;
  }
  m_waiting.insert(id);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_nTimeoutMs);
  for (;;) {
    auto it = m_answers.find(id);
    if (it != m_answers.end()) {
      answer = std::move(it->second);
      m_answers.erase(it);
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    std::string text;
    const CChannel::EEvent event =
        left <= 0 ? CChannel::eTimeout : m_channel.Next(static_cast<int>(left), &text);
    if (event == CChannel::eMessage) {
      Handle(text);  // the page's own requests are served meanwhile
    } else if (event == CChannel::eTooLarge) {
      SendAnswer(nullptr, false, nullptr,
                 "message of " + text + " bytes refused: the limit is " +
                     std::to_string(kMaxMessage) + " bytes");
    } else if (event == CChannel::eWake) {
      m_core.RunAsyncCalls();
    } else if (event == CChannel::eEnd || m_bEnd) {
      m_bEnd = true;
      answer.error = "the page went away";
      break;
    } else if (event == CChannel::eTimeout) {
      Log("the page did not answer \"" + request.value("op", std::string()) + "\" within " +
          std::to_string(m_nTimeoutMs) + " ms");
      answer.error = "time-out";
      break;
    }
    if (m_bEnd) {
      answer.error = "the page went away";
      break;
    }
  }
  m_waiting.erase(id);
  return answer;
}

// --- Requests of the page ------------------------------------------------------------------------

CCoreInstance* CNativeHost::InstanceOfRequest(const json& request) {
  if (request.contains("instance")) {
    CCoreInstance* inst = m_core.InstanceById(static_cast<int>(HandleField(request, "instance")));
    if (!inst || !inst->bAlive) throw CBadRequest{"no such plug-in instance"};
    return inst;
  }
  auto it = m_byElement.find(HandleField(request, "element"));
  if (it == m_byElement.end() || !it->second->bAlive)
    throw CBadRequest{"the element has no plug-in instance"};
  return it->second;
}

NPObject* CNativeHost::PluginObject(const json& request) {
  if (request.contains("object")) {
    auto it = m_pluginByHandle.find(HandleField(request, "object"));
    if (it == m_pluginByHandle.end()) throw CBadRequest{"unknown plug-in object"};
    return it->second;
  }
  CCoreInstance* inst = InstanceOfRequest(request);
  NPObject* pObject = m_core.ScriptableObject(*inst);
  if (!pObject) throw CBadRequest{"the plug-in has no scriptable object"};
  return pObject;
}

json CNativeHost::CallResult(bool ok, NPVariant* result) {
  const std::string exception = m_core.TakeException();
  if (!exception.empty() || !ok) {
    if (ok) m_core.ReleaseResult(result);
    throw CBadRequest{exception.empty() ? kRefused : exception};
  }
  json value = ToJson(*result);
  m_core.ReleaseResult(result);
  return value;
}

namespace {
// Arguments of a call into the plug-in: variants the host owns until the call returns.
struct CArgs {
  CBrowserCore& core;
  std::vector<NPVariant> items;
  explicit CArgs(CBrowserCore& c) : core(c) {}
  ~CArgs() {
    for (NPVariant& v : items) core.ReleaseVariantValue(&v, "an argument");
  }
};
}  // namespace

json CNativeHost::Serve(const std::string& op, const json& request) {
  if (op == "hello") {
    if (m_bHello) throw CBadRequest{"\"hello\" was already said"};
    m_strUrl = request.value("url", std::string());
    m_strCookie = request.value("cookie", std::string());
    if (request.contains("userAgent")) m_core.SetUserAgent(Text(request, "userAgent"));
    m_nWindow = HandleField(request, "window");
    if (request.contains("document")) m_nDocument = HandleField(request, "document");
    m_bHello = true;
    return {{"host", "zerod25od-host"}, {"version", "1"}};
  }
  if (op == "new") {
    const int64_t element = HandleField(request, "element");
    if (m_byElement.count(element) && m_byElement[element]->bAlive)
      throw CBadRequest{"the element has a plug-in instance already"};
    const std::string type = Text(request, "type");
    if (type != kMimeType) throw CBadRequest{"the host serves " + std::string(kMimeType) + " only"};
    std::vector<std::string> argn, argv;
    for (const json& pair : Array(request, "attributes")) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        throw CBadRequest{"an attribute is no [name, value] pair of strings"};
      argn.push_back(pair[0].get<std::string>());
      argv.push_back(pair[1].get<std::string>());
    }
    if (argn.size() > 1000) throw CBadRequest{"too many attributes"};
    const uint32_t width = request.value("width", 0u), height = request.value("height", 0u);
    m_records.push_back(std::make_unique<CElementRecord>());  // as long as its core record
    CElementRecord* pRecord = m_records.back().get();
    pRecord->nElement = element;
    CCoreInstance& inst = m_core.AddInstance(pRecord);
    m_byElement[element] = &inst;
    const NPError result = m_core.CallPlugin([&] {
      NPError r = m_core.NewInstance(inst, type, std::move(argn), std::move(argv));
      if (r == NPERR_NO_ERROR) {
        pRecord->hWnd = NewHostWindow();
        m_core.SetWindow(inst, pRecord->hWnd, width ? width : 1, height ? height : 1);
      }
      return r;
    });  // javascript: addresses asked for meanwhile run here, after NPP_SetWindow
    if (result != NPERR_NO_ERROR)
      throw CBadRequest{"the plug-in refused the instance (NPError " + std::to_string(result) + ")"};
    json answer = {{"instance", inst.nId}};
    NPObject* pScriptable = inst.bAlive ? m_core.ScriptableObject(inst) : nullptr;
    if (pScriptable) {
      NPVariant v;
      OBJECT_TO_NPVARIANT(pScriptable, v);
      answer["scriptable"] = ToJson(v);
    } else {
      answer["scriptable"] = nullptr;
    }
    return answer;
  }
  if (op == "destroy") {
    CCoreInstance* inst = InstanceOfRequest(request);
    m_deferredDestroys.push_back(inst);  // after every call into the plug-in has returned
    return nullptr;
  }
  if (op == "invoke" || op == "invokeDefault") {
    NPObject* pObject = PluginObject(request);
    CArgs args(m_core);
    const json& values = Array(request, "args");
    if (values.size() > 64) throw CBadRequest{"too many arguments"};
    for (const json& value : values) {
      args.items.emplace_back();
      if (!FromJson(value, &args.items.back())) throw CBadRequest{"an argument has no value form"};
    }
    NPVariant result;
    const uint32_t count = static_cast<uint32_t>(args.items.size());
    bool ok;
    if (op == "invoke") {
      const std::string method = Text(request, "method");
      const NPIdentifier id = CBrowserCore::StringIdentifier(method);
      if (!m_core.HasMethod(pObject, id)) throw CBadRequest{"no method \"" + method + "\""};
      ok = m_core.Invoke(pObject, id, args.items.data(), count, &result);
    } else {
      ok = m_core.InvokeDefault(pObject, args.items.data(), count, &result);
    }
    return CallResult(ok, &result);
  }
  if (op == "getProperty") {
    NPObject* pObject = PluginObject(request);
    const NPIdentifier id = CBrowserCore::IdentifierOfName(Text(request, "name"));
    if (!m_core.HasProperty(pObject, id)) return {{"t", "undefined"}};
    NPVariant result;
    return CallResult(m_core.GetProperty(pObject, id, &result), &result);
  }
  if (op == "setProperty") {
    NPObject* pObject = PluginObject(request);
    const NPIdentifier id = CBrowserCore::IdentifierOfName(Text(request, "name"));
    NPVariant value;
    if (!FromJson(Field(request, "value"), &value)) throw CBadRequest{"the value has no form"};
    const bool ok = m_core.SetProperty(pObject, id, value);
    m_core.ReleaseVariantValue(&value, "a value");
    return ok;
  }
  if (op == "hasMethod" || op == "hasProperty") {
    NPObject* pObject = PluginObject(request);
    const NPIdentifier id = CBrowserCore::IdentifierOfName(Text(request, "name"));
    return op == "hasMethod" ? m_core.HasMethod(pObject, id) : m_core.HasProperty(pObject, id);
  }
  if (op == "release") {
    const int64_t handle = HandleField(request, "object");
    auto it = m_pluginByHandle.find(handle);
    if (it == m_pluginByHandle.end()) throw CBadRequest{"unknown plug-in object"};
    NPObject* pObject = it->second;
    m_pluginByHandle.erase(it);
    m_handleOf.erase(pObject);
    m_core.ReleaseByBrowser(pObject);
    return nullptr;
  }
  if (op == "cookie") {
    m_strCookie = Text(request, "value");
    return nullptr;
  }
  if (op == "input") return Input(request);
  if (op == "counts") {
    return {{"instances", m_core.LiveInstances()},
            {"pageObjects", m_core.PageObjectCount()},
            {"pluginObjects", m_core.PluginObjectCount()},
            {"handles", m_pluginByHandle.size()},
            {"blocks", m_core.LiveBlocks()},
            {"errors", m_core.Errors()}};
  }
  throw CBadRequest{"unknown op \"" + op + "\""};
}

// --- Values ------------------------------------------------------------------------------------------

json CNativeHost::ToJson(const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Void:
      return {{"t", "undefined"}};
    case NPVariantType_Null:
      return nullptr;
    case NPVariantType_Bool:
      return static_cast<bool>(v.value.boolValue);
    case NPVariantType_Int32:
      return v.value.intValue;
    case NPVariantType_Double: {
      const double d = v.value.doubleValue;
      if (std::isfinite(d)) return d;
      return {{"t", "double"}, {"v", std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity"}};
    }
    case NPVariantType_String: {
      const NPString& s = v.value.stringValue;
      return s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : std::string();
    }
    case NPVariantType_Object: {
      NPObject* p = v.value.objectValue;
      if (!p) return nullptr;
      if (IsPageObject(p)) return {{"t", "page"}, {"h", static_cast<CRemoteObject*>(p)->nHandle}};
      if (!m_core.IsPluginObject(p)) return {{"t", "undefined"}};
      auto it = m_handleOf.find(p);
      if (it == m_handleOf.end()) {
        const int64_t handle = ++m_nNextHandle;
        m_core.RetainForBrowser(p);  // the page's reference, until it releases the handle
        it = m_handleOf.emplace(p, handle).first;
        m_pluginByHandle[handle] = p;
      }
      return {{"t", "plugin"}, {"h", it->second}};
    }
  }
  return {{"t", "undefined"}};
}

bool CNativeHost::FromJson(const json& value, NPVariant* pVariant) {
  VOID_TO_NPVARIANT(*pVariant);
  if (value.is_null()) {
    NULL_TO_NPVARIANT(*pVariant);
  } else if (value.is_boolean()) {
    BOOLEAN_TO_NPVARIANT(value.get<bool>(), *pVariant);
  } else if (value.is_number()) {
    const double d = value.get<double>();
    // Whole numbers in the 32-bit range travel as integers, as browsers send them.
    if (std::isfinite(d) && d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX &&
        !(d == 0 && std::signbit(d)))
      INT32_TO_NPVARIANT(static_cast<int32_t>(d), *pVariant);
    else
      DOUBLE_TO_NPVARIANT(d, *pVariant);
  } else if (value.is_string()) {
    return m_core.ToPluginString(value.get<std::string>(), pVariant);
  } else if (value.is_object()) {
    const std::string t = value.value("t", std::string());
    if (t == "undefined") return true;
    if (t == "double") {
      const std::string v = value.value("v", std::string());
      const double d = v == "Infinity" ? INFINITY : v == "-Infinity" ? -INFINITY : NAN;
      DOUBLE_TO_NPVARIANT(d, *pVariant);
      return true;
    }
    auto h = value.find("h");
    if (h == value.end() || !h->is_number_integer() || h->get<int64_t>() <= 0) return false;
    NPObject* pObject = nullptr;
    if (t == "page") {
      pObject = RemoteObject(h->get<int64_t>());
    } else if (t == "plugin") {
      auto it = m_pluginByHandle.find(h->get<int64_t>());
      if (it == m_pluginByHandle.end()) return false;
      pObject = it->second;
    }
    if (!pObject) return false;
    m_core.RetainForPlugin(pObject);
    OBJECT_TO_NPVARIANT(pObject, *pVariant);
  } else {
    return false;
  }
  return true;
}

NPObject* CNativeHost::RemoteObject(int64_t handle) {
  CRemoteObject*& p = m_remote[handle];
  if (!p) {
    p = new CRemoteObject;
    p->_class = &g_remoteClass;
    p->referenceCount = 0;
    p->nHandle = handle;
  }
  return p;
}

json CNativeHost::NameOf(NPIdentifier id) {
  bool bString = true;
  std::string name;
  int32_t n = 0;
  CBrowserCore::FindIdentifier(id, &bString, &name, &n);
  if (bString) return name;
  return n;
}

// --- The page, as the core asks for it -------------------------------------------------------------

bool CNativeHost::IsPageObject(NPObject* pObject) const {
  return pObject->_class == &g_remoteClass;
}

std::string CNativeHost::DescribeObject(NPObject* pObject) const {
  return "page-object#" + std::to_string(static_cast<CRemoteObject*>(pObject)->nHandle);
}

void CNativeHost::PageObjectUnreferenced(NPObject* pObject) {
  CRemoteObject* p = static_cast<CRemoteObject*>(pObject);
  if (!m_core.IsMainThread()) return;  // kept; released with the host
  m_remote.erase(p->nHandle);
  Notify({{"op", "release"}, {"objects", json::array({p->nHandle})}});
  delete p;
}

bool CNativeHost::Call(json request, NPVariant* result) {
  CAnswer answer = Ask(std::move(request));
  if (!answer.bOk) return false;
  if (!result) return true;
  return FromJson(answer.value, result);
}

bool CNativeHost::Invoke(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                         const NPVariant* args, uint32_t argCount, NPVariant* result) {
  json list = json::array();
  for (uint32_t i = 0; i < argCount; ++i) list.push_back(ToJson(args[i]));
  return Call({{"op", "call"},
               {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
               {"name", NameOf(name)},
               {"args", list}},
              result);
}

bool CNativeHost::InvokeDefault(CCoreInstance&, NPObject* pObject, const NPVariant* args,
                                uint32_t argCount, NPVariant* result) {
  json list = json::array();
  for (uint32_t i = 0; i < argCount; ++i) list.push_back(ToJson(args[i]));
  return Call({{"op", "callSelf"},
               {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
               {"args", list}},
              result);
}

bool CNativeHost::Construct(CCoreInstance&, NPObject* pObject, const NPVariant* args,
                            uint32_t argCount, NPVariant* result) {
  json list = json::array();
  for (uint32_t i = 0; i < argCount; ++i) list.push_back(ToJson(args[i]));
  return Call({{"op", "construct"},
               {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
               {"args", list}},
              result);
}

bool CNativeHost::GetProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                              NPVariant* result) {
  return Call({{"op", "get"},
               {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
               {"name", NameOf(name)}},
              result);
}

bool CNativeHost::SetProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name,
                              const NPVariant& value) {
  return Call({{"op", "set"},
               {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
               {"name", NameOf(name)},
               {"value", ToJson(value)}},
              nullptr);
}

bool CNativeHost::RemoveProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  CAnswer answer = Ask({{"op", "remove"},
                        {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
                        {"name", NameOf(name)}});
  return answer.bOk && answer.value.is_boolean() && answer.value.get<bool>();
}

bool CNativeHost::HasProperty(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  CAnswer answer = Ask({{"op", "has"},
                        {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
                        {"name", NameOf(name)}});
  return answer.bOk && answer.value.is_boolean() && answer.value.get<bool>();
}

bool CNativeHost::HasMethod(CCoreInstance&, NPObject* pObject, NPIdentifier name) {
  CAnswer answer = Ask({{"op", "hasMethod"},
                        {"object", static_cast<CRemoteObject*>(pObject)->nHandle},
                        {"name", NameOf(name)}});
  return answer.bOk && answer.value.is_boolean() && answer.value.get<bool>();
}

bool CNativeHost::Enumerate(CCoreInstance&, NPObject* pObject, std::vector<NPIdentifier>* pIds) {
  CAnswer answer =
      Ask({{"op", "keys"}, {"object", static_cast<CRemoteObject*>(pObject)->nHandle}});
  if (!answer.bOk || !answer.value.is_array()) return false;
  for (const json& name : answer.value)
    if (name.is_string()) pIds->push_back(CBrowserCore::IdentifierOfName(name.get<std::string>()));
  return true;
}

bool CNativeHost::Evaluate(CCoreInstance& inst, NPObject*, const std::string& script,
                           NPVariant* result) {
  return Call({{"op", "evaluate"}, {"element", Of(inst)->nElement}, {"script", script}}, result);
}

NPObject* CNativeHost::WindowObject(CCoreInstance&) {
  return m_nWindow ? RemoteObject(m_nWindow) : nullptr;
}

NPObject* CNativeHost::ElementObject(CCoreInstance& inst) {
  return RemoteObject(Of(inst)->nElement);
}

void* CNativeHost::NetscapeWindow(CCoreInstance& inst) { return Of(inst)->hWnd; }

void CNativeHost::RunScript(CCoreInstance& inst, const std::string& address) {
  CAnswer answer = Ask({{"op", "run"},
                        {"element", Of(inst)->nElement},
                        {"script", address.substr(std::string("javascript:").size())}});
  if (!answer.bOk) Log("a script the plug-in asked for failed: " + answer.error);
}

void CNativeHost::UrlRequest(CCoreInstance&, const std::string& method, const std::string& url,
                             const std::string& target, const std::string&) {
  Notify({{"op", "request"}, {"method", method}, {"url", url}, {"target", target}});
}

bool CNativeHost::Cookie(CCoreInstance&, const std::string&, std::string* pCookie) {
  if (m_nDocument) {
    CAnswer answer = Ask({{"op", "get"}, {"object", m_nDocument}, {"name", "cookie"}});
    if (answer.bOk && answer.value.is_string()) m_strCookie = answer.value.get<std::string>();
  }
  *pCookie = m_strCookie;
  return true;
}

void CNativeHost::Status(CCoreInstance&, const std::string& text) {
  Notify({{"op", "status"}, {"text", text}});
}

void CNativeHost::InstanceEnding(CCoreInstance& inst) {
  CElementRecord* pRecord = Of(inst);
  std::vector<NPObject*> release;
  for (auto it = m_pluginByHandle.begin(); it != m_pluginByHandle.end();) {
    if (m_core.OwnerOf(it->second) == &inst.npp) {
      release.push_back(it->second);
      m_handleOf.erase(it->second);
      it = m_pluginByHandle.erase(it);
    } else {
      ++it;
    }
  }
  for (NPObject* p : release) m_core.ReleaseByBrowser(p);
  if (pRecord->hWnd) EndHostWindow(pRecord->hWnd);
  pRecord->hWnd = nullptr;
}

void CNativeHost::WakeMainThread() { m_channel.Wake(); }

// --- Protected fields --------------------------------------------------------------------------

bool CNativeHost::GuardField(CCoreInstance&, NPObject* pField, std::string* pValue) {
  CAnswer answer =
      Ask({{"op", "protect"}, {"field", static_cast<CRemoteObject*>(pField)->nHandle}});
  if (!answer.bOk || !answer.value.is_string()) return false;
  *pValue = answer.value.get<std::string>();
  std::string& text = answer.value.get_ref<std::string&>();
  std::fill(text.begin(), text.end(), '\0');  // the value's only copy is the engine's
  return true;
}

void CNativeHost::UnguardField(CCoreInstance&, NPObject* pField) {
  Notify({{"op", "unprotect"}, {"field", static_cast<CRemoteObject*>(pField)->nHandle}});
}

void CNativeHost::ResetField(CCoreInstance&, NPObject* pField) {
  Notify({{"op", "reset"}, {"field", static_cast<CRemoteObject*>(pField)->nHandle}});
}

bool CNativeHost::Input(const json& request) {
  const int64_t field = HandleField(request, "field");
  // A position, count or text that cannot be right makes an edit the engine refuses: the
  // field's text is emptied and the page told to empty the field.
  auto Index = [&](const char* name) -> uint32_t {
    auto it = request.find(name);
    if (it == request.end() || !it->is_number_integer()) return UINT32_MAX;
    const int64_t n = it->get<int64_t>();
    return n >= 0 && n < UINT32_MAX ? static_cast<uint32_t>(n) : UINT32_MAX;
  };
  auto textIt = request.find("text");
  const bool bText = textIt != request.end() && textIt->is_string();
  std::string text = bText ? textIt->get<std::string>() : std::string();
  auto remote = m_remote.find(field);
  NPObject* pField = remote != m_remote.end() ? remote->second : nullptr;
  bool bApplied = false;
  if (pField && m_core.GuardOf(pField)) {
    bApplied = m_core.DeliverEdit(pField, bText ? Index("start") : UINT32_MAX, Index("end"), text,
                                  Index("length"));
  } else {
    Notify({{"op", "reset"}, {"field", field}});  // no engine holds that field
  }
  std::fill(text.begin(), text.end(), '\0');
  return bApplied;
}
