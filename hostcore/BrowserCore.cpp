#include "hostcore/BrowserCore.h"

#include <windows.h>
#if !defined(_WIN32)
#include <zerod/loader_message.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kFuncNames[kNpnFuncCount + 1] = {
    "",          "geturl",        "posturl",        "requestread",
    "newstream", "write",         "destroystream",  "status",
    "uagent",    "memalloc",      "memfree",        "memflush",
    "reloadplugins", "getJavaEnv", "getJavaPeer",   "geturlnotify",
    "posturlnotify", "getvalue",  "setvalue",       "invalidaterect",
    "invalidateregion", "forceredraw", "getstringidentifier", "getstringidentifiers",
    "getintidentifier", "identifierisstring", "utf8fromidentifier", "intfromidentifier",
    "createobject", "retainobject", "releaseobject", "invoke",
    "invokeDefault", "evaluate",  "getproperty",    "setproperty",
    "removeproperty", "hasproperty", "hasmethod",   "releasevariantvalue",
    "setexception", "pushpopupsenabledstate", "poppopupsenabledstate", "enumerate",
    "pluginthreadasynccall", "construct", "getvalueforurl", "setvalueforurl",
    "getauthenticationinfo"};

std::atomic<CBrowserCore*> g_pActive{nullptr};

struct CIdentifier {
  bool bString;
  std::string name;
  int32_t n;
};
struct CIdentifierTable {
  std::mutex mutex;
  std::map<std::string, CIdentifier*> strings;
  std::map<int32_t, CIdentifier*> ints;
  std::set<const void*> all;
};
CIdentifierTable& Identifiers() {
  static CIdentifierTable* table = new CIdentifierTable;  // lives as long as the process
  return *table;
}

std::string Name(NPIdentifier id) {
  std::string name;
  return CBrowserCore::FindIdentifier(id, nullptr, &name, nullptr) ? name : "<unknown identifier>";
}

template <class F>
F Export(HMODULE hModule, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, name)));
}

const NPVariant kNoArguments = NPVARIANT_VOID_INITIALIZER;

}  // namespace

const char* NpnFuncName(NpnFunc func) {
  const int i = static_cast<int>(func);
  return i >= 1 && i <= kNpnFuncCount ? kFuncNames[i] : "?";
}

std::string IBrowserPage::DescribeVariant(const NPVariant& v) const {
  switch (v.type) {
    case NPVariantType_Void:
      return "void";
    case NPVariantType_Null:
      return "null";
    case NPVariantType_Bool:
      return v.value.boolValue ? "true" : "false";
    case NPVariantType_Int32:
      return std::to_string(v.value.intValue);
    case NPVariantType_Double: {
      const double d = v.value.doubleValue;
      if (d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
      char buffer[64];
      snprintf(buffer, sizeof(buffer), "%.17g", d);
      return buffer;
    }
    case NPVariantType_String: {
      const NPString& s = v.value.stringValue;
      return "\"" + (s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : "") + "\"";
    }
    case NPVariantType_Object: {
      NPObject* p = v.value.objectValue;
      return "[" + (p && IsPageObject(p) ? DescribeObject(p) : std::string("plug-in object")) + "]";
    }
  }
  return "?";
}

// --- The browser functions ------------------------------------------------------------------

struct CBrowserCore::CImpl {
  using B = CBrowserCore;

  static std::string Args(B* b, const NPVariant* args, uint32_t argCount) {
    std::string text;
    for (uint32_t i = 0; args && i < argCount; ++i) {
      if (i) text += ", ";
      text += b->DescribeVariant(args[i]);
    }
    return text;
  }
  // The core, or null when the call must fail (no core, or made to fail by the host).
  static B* Enter(NpnFunc func, const std::function<std::string()>& detail = nullptr) {
    B* b = Active();
    return b && !b->Enter(func, detail) ? b : nullptr;
  }
  // A call on a scripting object: needs a live instance, a live object and a known identifier.
  static CCoreInstance* CheckCall(B* b, const char* what, NPP npp, NPObject* obj,
                                  NPIdentifier* id) {
    if (!npp) return nullptr;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst) {
      b->AddError(std::string(what) + " with an instance that is not alive");
      return nullptr;
    }
    if (!obj || !b->IsLive(obj)) {
      b->AddError(std::string(what) + " on an object that is not alive");
      return nullptr;
    }
    if (id && !FindIdentifier(*id, nullptr, nullptr, nullptr)) {
      b->AddError(std::string(what) + " with an unknown identifier");
      return nullptr;
    }
    return inst;
  }

  static NPError GetURL(NPP npp, const char* url, const char* target) {
    B* b = Enter(NpnFunc::geturl, [&] {
      return std::string(url ? url : "") + " " + (target ? target : "");
    });
    if (!b || !b->OnMain("NPN_GetURL")) return NPERR_GENERIC_ERROR;
    return b->RequestUrl(npp, "GET", url, target, "");
  }
  static NPError PostURL(NPP npp, const char* url, const char* target, uint32_t len,
                         const char* buf, NPBool file) {
    B* b = Enter(NpnFunc::posturl,
                 [&] { return std::string(url ? url : "") + " " + std::to_string(len); });
    if (!b || !b->OnMain("NPN_PostURL")) return NPERR_GENERIC_ERROR;
    if (file) return NPERR_FILE_NOT_FOUND;  // no local files are posted
    return b->RequestUrl(npp, "POST", url, target, buf ? std::string(buf, len) : "");
  }
  static NPError RequestRead(NPStream*, NPByteRange*) {
    Enter(NpnFunc::requestread);
    return NPERR_STREAM_NOT_SEEKABLE;
  }
  static NPError NewStream(NPP npp, NPMIMEType type, const char* target, NPStream** stream) {
    B* b = Enter(NpnFunc::newstream, [&] {
      return std::string(type ? type : "") + " " + (target ? target : "");
    });
    if (!b || !b->m_page.AcceptsStreams()) return NPERR_GENERIC_ERROR;
    if (!b->InstanceOf(npp) || !stream) return NPERR_INVALID_PARAM;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_streams.push_back(std::make_unique<NPStream>());
    *b->m_streams.back() = NPStream{};
    b->m_streams.back()->url = "";
    *stream = b->m_streams.back().get();
    return NPERR_NO_ERROR;
  }
  static int32_t Write(NPP, NPStream* stream, int32_t len, void*) {
    B* b = Enter(NpnFunc::write, [&] { return std::to_string(len); });
    if (!b || !b->IsStream(stream)) return -1;
    return len;
  }
  static NPError DestroyStream(NPP, NPStream* stream, NPReason) {
    B* b = Enter(NpnFunc::destroystream);
    if (!b) return NPERR_GENERIC_ERROR;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    for (auto it = b->m_streams.begin(); it != b->m_streams.end(); ++it)
      if (it->get() == stream) {
        b->m_streams.erase(it);
        return NPERR_NO_ERROR;
      }
    if (b->m_page.AcceptsStreams()) b->AddError("destroystream of a stream the browser did not make");
    return NPERR_INVALID_PARAM;
  }
  static void Status(NPP npp, const char* message) {
    B* b = Enter(NpnFunc::status, [&] { return std::string(message ? message : ""); });
    if (!b || !b->OnMain("NPN_Status")) return;
    if (CCoreInstance* inst = b->InstanceOf(npp)) b->m_page.Status(*inst, message ? message : "");
  }
  static const char* UserAgent(NPP) {
    B* b = Enter(NpnFunc::uagent);
    return b ? b->m_strUserAgent.c_str() : nullptr;
  }
  static void* MemAlloc(uint32_t size) {
    B* b = Enter(NpnFunc::memalloc, [&] { return std::to_string(size); });
    return b ? b->AllocBlock(size) : nullptr;
  }
  static void MemFree(void* p) {
    B* b = Enter(NpnFunc::memfree, [&] {
      if (!p) return std::string("null");
      B* active = Active();
      std::lock_guard<std::recursive_mutex> lock(active->m_mutex);
      auto it = active->m_blocks.find(p);
      return it != active->m_blocks.end() ? std::to_string(it->second.nSize)
                                          : std::string("unknown");
    });
    if (b && p) b->FreeBlock(p, "memfree");
  }
  static uint32_t MemFlush(uint32_t size) {
    Enter(NpnFunc::memflush, [&] { return std::to_string(size); });
    return 0;
  }
  static void ReloadPlugins(NPBool) { Enter(NpnFunc::reloadplugins); }
  static void* GetJavaEnv() {
    Enter(NpnFunc::getJavaEnv);
    return nullptr;
  }
  static void* GetJavaPeer(NPP) {
    Enter(NpnFunc::getJavaPeer);
    return nullptr;
  }
  static NPError GetURLNotify(NPP npp, const char* url, const char* target, void*) {
    B* b = Enter(NpnFunc::geturlnotify, [&] {
      return std::string(url ? url : "") + " " + (target ? target : "");
    });
    if (!b || !b->OnMain("NPN_GetURLNotify")) return NPERR_GENERIC_ERROR;
    return b->RequestUrl(npp, "GET", url, target, "");
  }
  static NPError PostURLNotify(NPP npp, const char* url, const char* target, uint32_t len,
                               const char* buf, NPBool file, void*) {
    B* b = Enter(NpnFunc::posturlnotify,
                 [&] { return std::string(url ? url : "") + " " + std::to_string(len); });
    if (!b || !b->OnMain("NPN_PostURLNotify")) return NPERR_GENERIC_ERROR;
    if (file) return NPERR_FILE_NOT_FOUND;
    return b->RequestUrl(npp, "POST", url, target, buf ? std::string(buf, len) : "");
  }
  static NPError GetValue(NPP npp, NPNVariable variable, void* value) {
    B* b = Enter(NpnFunc::getvalue, [&] { return std::to_string(static_cast<int>(variable)); });
    if (!b || !b->OnMain("NPN_GetValue")) return NPERR_GENERIC_ERROR;
    if (!value) return NPERR_INVALID_PARAM;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst) {
      if (npp) b->AddError("getvalue with an instance that is not alive");
      return NPERR_INVALID_INSTANCE_ERROR;
    }
    if (b->m_page.OverrideValue(*inst, variable, value)) return NPERR_NO_ERROR;
    if (variable == NPNVzerodKeyboard) {
      *static_cast<const ZerodKeyboard**>(value) = Keyboard();
      return NPERR_NO_ERROR;
    }
    switch (variable) {
      case NPNVWindowNPObject:
      case NPNVPluginElementNPObject: {
        NPObject* p = variable == NPNVWindowNPObject ? b->m_page.WindowObject(*inst)
                                                     : b->m_page.ElementObject(*inst);
        if (!p) return NPERR_GENERIC_ERROR;
        b->RetainForPlugin(p);
        *static_cast<NPObject**>(value) = p;
        return NPERR_NO_ERROR;
      }
      case NPNVjavascriptEnabledBool:
      case NPNVSupportsWindowless:
        *static_cast<NPBool*>(value) = true;
        return NPERR_NO_ERROR;
      case NPNVisOfflineBool:
      case NPNVprivateModeBool:
      case NPNVSupportsXEmbedBool:
        *static_cast<NPBool*>(value) = false;
        return NPERR_NO_ERROR;
      case NPNVnetscapeWindow:
        *static_cast<void**>(value) = b->m_page.NetscapeWindow(*inst);
        return NPERR_NO_ERROR;
      default:
        return NPERR_GENERIC_ERROR;
    }
  }
  static NPError SetValue(NPP npp, NPPVariable variable, void*) {
    B* b = Enter(NpnFunc::setvalue, [&] { return std::to_string(static_cast<int>(variable)); });
    if (!b || !b->OnMain("NPN_SetValue")) return NPERR_GENERIC_ERROR;
    return b->InstanceOf(npp) ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
  }
  static void InvalidateRect(NPP, NPRect*) { Enter(NpnFunc::invalidaterect); }
  static void InvalidateRegion(NPP, NPRegion) { Enter(NpnFunc::invalidateregion); }
  static void ForceRedraw(NPP) { Enter(NpnFunc::forceredraw); }
  static NPIdentifier GetStringIdentifier(const NPUTF8* name) {
    B* b = Enter(NpnFunc::getstringidentifier, [&] { return std::string(name ? name : "null"); });
    return b && name ? StringIdentifier(name) : nullptr;
  }
  static void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    B* b = Enter(NpnFunc::getstringidentifiers, [&] { return std::to_string(count); });
    for (int32_t i = 0; b && names && ids && i < count; ++i)
      ids[i] = names[i] ? StringIdentifier(names[i]) : nullptr;
  }
  static NPIdentifier GetIntIdentifier(int32_t n) {
    B* b = Enter(NpnFunc::getintidentifier, [&] { return std::to_string(n); });
    return b ? IntIdentifier(n) : nullptr;
  }
  static bool IdentifierIsString(NPIdentifier id) {
    B* b = Enter(NpnFunc::identifierisstring, [&] { return Name(id); });
    bool bString = false;
    return b && FindIdentifier(id, &bString, nullptr, nullptr) && bString;
  }
  static NPUTF8* UTF8FromIdentifier(NPIdentifier id) {
    B* b = Enter(NpnFunc::utf8fromidentifier, [&] { return Name(id); });
    bool bString = false;
    std::string name;
    if (!b || !FindIdentifier(id, &bString, &name, nullptr) || !bString) return nullptr;
    char* copy = static_cast<char*>(b->AllocBlock(static_cast<uint32_t>(name.size() + 1)));
    if (copy) memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
  }
  static int32_t IntFromIdentifier(NPIdentifier id) {
    B* b = Enter(NpnFunc::intfromidentifier, [&] { return Name(id); });
    bool bString = true;
    int32_t n = 0;
    return b && FindIdentifier(id, &bString, nullptr, &n) && !bString ? n : INT32_MIN;
  }
  static NPObject* CreateObject(NPP npp, NPClass* aClass) {
    B* b = Enter(NpnFunc::createobject);
    if (!b || !b->OnMain("NPN_CreateObject")) return nullptr;
    return b->CreateObject(npp, aClass);
  }
  static NPObject* RetainObject(NPObject* obj) {
    B* b = Enter(NpnFunc::retainobject, [&] { return Active()->Describe(obj); });
    if (b && obj) b->RetainForPlugin(obj);
    return b ? obj : nullptr;
  }
  static void ReleaseObject(NPObject* obj) {
    B* b = Enter(NpnFunc::releaseobject, [&] { return Active()->Describe(obj); });
    if (b && obj) b->ReleaseForPlugin(obj);
  }
  static bool Invoke(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* args,
                     uint32_t argCount, NPVariant* result) {
    B* b = Enter(NpnFunc::invoke, [&] {
      B* a = Active();
      return a->Describe(obj) + "." + Name(name) + "(" + Args(a, args, argCount) + ")";
    });
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !b->OnMain("NPN_Invoke")) return false;
    CCoreInstance* inst = CheckCall(b, "invoke", npp, obj, &name);
    if (!inst || (argCount && !args)) return false;
    if (b->m_page.IsPageObject(obj))
      return b->m_page.Invoke(*inst, obj, name, args ? args : &kNoArguments, argCount, result);
    return obj->_class && obj->_class->invoke &&
           obj->_class->invoke(obj, name, args ? args : &kNoArguments, argCount, result);
  }
  static bool InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                            NPVariant* result) {
    B* b = Enter(NpnFunc::invokeDefault, [&] {
      B* a = Active();
      return a->Describe(obj) + "(" + Args(a, args, argCount) + ")";
    });
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !b->OnMain("NPN_InvokeDefault")) return false;
    CCoreInstance* inst = CheckCall(b, "invokeDefault", npp, obj, nullptr);
    if (!inst || (argCount && !args)) return false;
    if (b->m_page.IsPageObject(obj))
      return b->m_page.InvokeDefault(*inst, obj, args ? args : &kNoArguments, argCount, result);
    return obj->_class && obj->_class->invokeDefault &&
           obj->_class->invokeDefault(obj, args ? args : &kNoArguments, argCount, result);
  }
  static bool Evaluate(NPP npp, NPObject* obj, NPString* script, NPVariant* result) {
    std::string text = script && script->UTF8Characters
                           ? std::string(script->UTF8Characters, script->UTF8Length)
                           : std::string();
    B* b = Enter(NpnFunc::evaluate, [&] { return Active()->Describe(obj) + " " + text; });
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !b->OnMain("NPN_Evaluate")) return false;
    CCoreInstance* inst = CheckCall(b, "evaluate", npp, obj, nullptr);
    if (!inst || !script) return false;
    return b->m_page.Evaluate(*inst, obj, text, result);
  }
  static bool GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result) {
    B* b = Enter(NpnFunc::getproperty,
                 [&] { return Active()->Describe(obj) + "." + Name(name); });
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !b->OnMain("NPN_GetProperty")) return false;
    CCoreInstance* inst = CheckCall(b, "getproperty", npp, obj, &name);
    if (!inst || !result) return false;
    if (b->m_page.IsPageObject(obj)) return b->m_page.GetProperty(*inst, obj, name, result);
    return obj->_class && obj->_class->getProperty && obj->_class->getProperty(obj, name, result);
  }
  static bool SetProperty(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* value) {
    B* b = Enter(NpnFunc::setproperty, [&] {
      B* a = Active();
      return a->Describe(obj) + "." + Name(name) + " = " +
             (value ? a->DescribeVariant(*value) : "?");
    });
    if (!b || !value || !b->OnMain("NPN_SetProperty")) return false;
    CCoreInstance* inst = CheckCall(b, "setproperty", npp, obj, &name);
    if (!inst) return false;
    if (b->m_page.IsPageObject(obj)) return b->m_page.SetProperty(*inst, obj, name, *value);
    return obj->_class && obj->_class->setProperty && obj->_class->setProperty(obj, name, value);
  }
  static bool RemoveProperty(NPP npp, NPObject* obj, NPIdentifier name) {
    B* b = Enter(NpnFunc::removeproperty,
                 [&] { return Active()->Describe(obj) + "." + Name(name); });
    if (!b || !b->OnMain("NPN_RemoveProperty")) return false;
    CCoreInstance* inst = CheckCall(b, "removeproperty", npp, obj, &name);
    if (!inst) return false;
    if (b->m_page.IsPageObject(obj)) return b->m_page.RemoveProperty(*inst, obj, name);
    return obj->_class && obj->_class->removeProperty && obj->_class->removeProperty(obj, name);
  }
  static bool HasProperty(NPP npp, NPObject* obj, NPIdentifier name) {
    B* b = Enter(NpnFunc::hasproperty,
                 [&] { return Active()->Describe(obj) + "." + Name(name); });
    if (!b || !b->OnMain("NPN_HasProperty")) return false;
    CCoreInstance* inst = CheckCall(b, "hasproperty", npp, obj, &name);
    if (!inst) return false;
    if (b->m_page.IsPageObject(obj)) return b->m_page.HasProperty(*inst, obj, name);
    return obj->_class && obj->_class->hasProperty && obj->_class->hasProperty(obj, name);
  }
  static bool HasMethod(NPP npp, NPObject* obj, NPIdentifier name) {
    B* b = Enter(NpnFunc::hasmethod,
                 [&] { return Active()->Describe(obj) + "." + Name(name); });
    if (!b || !b->OnMain("NPN_HasMethod")) return false;
    CCoreInstance* inst = CheckCall(b, "hasmethod", npp, obj, &name);
    if (!inst) return false;
    if (b->m_page.IsPageObject(obj)) return b->m_page.HasMethod(*inst, obj, name);
    return obj->_class && obj->_class->hasMethod && obj->_class->hasMethod(obj, name);
  }
  static void ReleaseVariantValue(NPVariant* variant) {
    B* b = Enter(NpnFunc::releasevariantvalue, [&] {
      return variant ? Active()->DescribeVariant(*variant) : std::string("null");
    });
    if (b && variant) b->ReleaseVariantValue(variant);
  }
  static void SetException(NPObject*, const NPUTF8* message) {
    B* b = Enter(NpnFunc::setexception, [&] { return std::string(message ? message : ""); });
    if (!b) return;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_exceptions.push_back(message ? message : "");
    b->m_strPendingException = message && *message ? message : "Error in the plug-in";
  }
  static void PushPopupsEnabledState(NPP, NPBool enabled) {
    B* b = Enter(NpnFunc::pushpopupsenabledstate,
                 [&] { return std::string(enabled ? "true" : "false"); });
    if (!b) return;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_popupStates.push_back(enabled);
  }
  static void PopPopupsEnabledState(NPP) {
    B* b = Enter(NpnFunc::poppopupsenabledstate);
    if (!b) return;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    if (b->m_popupStates.empty())
      b->AddError("poppopupsenabledstate without a matching push");
    else
      b->m_popupStates.pop_back();
  }
  static bool Enumerate(NPP npp, NPObject* obj, NPIdentifier** ids, uint32_t* count) {
    B* b = Enter(NpnFunc::enumerate, [&] { return Active()->Describe(obj); });
    if (!b || !ids || !count || !b->OnMain("NPN_Enumerate")) return false;
    CCoreInstance* inst = CheckCall(b, "enumerate", npp, obj, nullptr);
    if (!inst) return false;
    if (!b->m_page.IsPageObject(obj))
      return obj->_class && NP_CLASS_STRUCT_VERSION_HAS_ENUM(obj->_class) &&
             obj->_class->enumerate && obj->_class->enumerate(obj, ids, count);
    std::vector<NPIdentifier> names;
    if (!b->m_page.Enumerate(*inst, obj, &names)) return false;
    *ids = static_cast<NPIdentifier*>(b->AllocBlock(
        static_cast<uint32_t>(sizeof(NPIdentifier) * (names.empty() ? 1 : names.size()))));
    if (!*ids) return false;
    for (size_t i = 0; i < names.size(); ++i) (*ids)[i] = names[i];
    *count = static_cast<uint32_t>(names.size());
    return true;
  }
  static void PluginThreadAsyncCall(NPP npp, void (*func)(void*), void* userData) {
    B* b = Enter(NpnFunc::pluginthreadasynccall);
    if (!b || !func || !b->InstanceOf(npp)) return;
    b->PostToMain(npp, func, userData);
  }
  static bool Construct(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                        NPVariant* result) {
    B* b = Enter(NpnFunc::construct, [&] {
      B* a = Active();
      return a->Describe(obj) + "(" + Args(a, args, argCount) + ")";
    });
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !b->OnMain("NPN_Construct")) return false;
    CCoreInstance* inst = CheckCall(b, "construct", npp, obj, nullptr);
    if (!inst || (argCount && !args)) return false;
    if (b->m_page.IsPageObject(obj))
      return b->m_page.Construct(*inst, obj, args ? args : &kNoArguments, argCount, result);
    return obj->_class && NP_CLASS_STRUCT_VERSION_HAS_CTOR(obj->_class) &&
           obj->_class->construct &&
           obj->_class->construct(obj, args ? args : &kNoArguments, argCount, result);
  }
  static NPError GetValueForURL(NPP npp, NPNURLVariable variable, const char* url, char** value,
                                uint32_t* len) {
    B* b = Enter(NpnFunc::getvalueforurl, [&] {
      return std::to_string(static_cast<int>(variable)) + " " + (url ? url : "");
    });
    if (!b || !b->OnMain("NPN_GetValueForURL")) return NPERR_GENERIC_ERROR;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst || !url || !value || !len) return NPERR_INVALID_PARAM;
    std::string text;
    if (variable == NPNURLVCookie) {
      if (!b->m_page.Cookie(*inst, url, &text)) return NPERR_GENERIC_ERROR;
    } else if (variable == NPNURLVProxy) {
      text = "DIRECT";
    } else {
      return NPERR_INVALID_PARAM;
    }
    *value = static_cast<char*>(b->AllocBlock(static_cast<uint32_t>(text.size() + 1)));
    if (!*value) return NPERR_OUT_OF_MEMORY_ERROR;
    memcpy(*value, text.c_str(), text.size() + 1);
    *len = static_cast<uint32_t>(text.size());
    return NPERR_NO_ERROR;
  }
  static NPError SetValueForURL(NPP npp, NPNURLVariable variable, const char* url,
                                const char* value, uint32_t len) {
    B* b = Enter(NpnFunc::setvalueforurl, [&] {
      return std::to_string(static_cast<int>(variable)) + " " + (url ? url : "");
    });
    if (!b || !b->OnMain("NPN_SetValueForURL")) return NPERR_GENERIC_ERROR;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst || !url || !value || variable != NPNURLVCookie) return NPERR_INVALID_PARAM;
    return b->m_page.SetCookie(*inst, url, std::string(value, len)) ? NPERR_NO_ERROR
                                                                     : NPERR_GENERIC_ERROR;
  }
  // --- The keyboard path ---------------------------------------------------------------------
  static NPError KeyboardProtect(NPP npp, NPObject* field, ZerodKeyboardSink* sink) {
    B* b = Active();
    if (!b || !b->OnMain("the keyboard path's protect")) return NPERR_GENERIC_ERROR;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
    if (!field || !sink || !sink->edit || !b->m_page.IsPageObject(field)) return NPERR_INVALID_PARAM;
    if (CGuard* pGuard = b->FindGuard(field))
      return pGuard->pSink == sink ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    std::string value;
    b->RetainForBrowser(field);  // held while the page is asked and while it is guarded
    const bool bGuarded = b->m_page.GuardField(*inst, field, &value);
    // Page script may have run meanwhile: the instance ended, or another sink took the field.
    NPError result = NPERR_NO_ERROR;
    if (!bGuarded) {
      result = NPERR_INVALID_PARAM;
    } else if (!b->InstanceOf(npp)) {
      b->m_page.UnguardField(*inst, field);
      result = NPERR_INVALID_INSTANCE_ERROR;
    } else if (CGuard* pGuard = b->FindGuard(field)) {
      result = pGuard->pSink == sink ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
    } else {
      {
        std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
        b->m_guards.push_back({field, npp, sink});
      }
      if (!sink->edit(sink, field, 0, 0, value.data(), static_cast<uint32_t>(value.size()),
                      CodePoints(value)) &&
          b->FindGuard(field))
        b->m_page.ResetField(*inst, field);
      WipeText(value);
      return NPERR_NO_ERROR;  // the reference stays with the guard
    }
    WipeText(value);
    b->ReleaseByBrowser(field);
    return result;
  }
  static NPError KeyboardUnprotect(NPP npp, NPObject* field, ZerodKeyboardSink* sink) {
    B* b = Active();
    if (!b || !b->OnMain("the keyboard path's unprotect")) return NPERR_GENERIC_ERROR;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst) return NPERR_INVALID_INSTANCE_ERROR;  // its guards ended with it
    {
      std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
      auto it = std::find_if(b->m_guards.begin(), b->m_guards.end(), [&](const CGuard& g) {
        return g.pField == field && g.pSink == sink && g.npp == npp;
      });
      if (it == b->m_guards.end()) return NPERR_NO_ERROR;
      b->m_guards.erase(it);
    }
    b->m_page.UnguardField(*inst, field);
    b->ReleaseByBrowser(field);
    return NPERR_NO_ERROR;
  }
  static NPError KeyboardReset(NPP npp, NPObject* field, ZerodKeyboardSink* sink) {
    B* b = Active();
    if (!b || !b->OnMain("the keyboard path's reset")) return NPERR_GENERIC_ERROR;
    CCoreInstance* inst = b->InstanceOf(npp);
    if (!inst) return NPERR_INVALID_INSTANCE_ERROR;
    CGuard* pGuard = b->FindGuard(field);
    if (!pGuard || pGuard->pSink != sink || pGuard->npp != npp) return NPERR_INVALID_PARAM;
    b->m_page.ResetField(*inst, field);
    return NPERR_NO_ERROR;
  }
  static bool KeyboardAlive(NPP npp) {
    B* b = Active();
    return b && b->InstanceOf(npp) != nullptr;
  }
  static uint32_t CodePoints(const std::string& text) {
    uint32_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  }
  static void WipeText(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
  }

  static NPError GetAuthenticationInfo(NPP, const char*, const char*, int32_t, const char*,
                                       const char*, char**, uint32_t*, char**, uint32_t*) {
    Enter(NpnFunc::getauthenticationinfo);
    return NPERR_GENERIC_ERROR;  // no host keeps credentials for the plug-in
  }
};

void CBrowserCore::FillFunctions(NPNetscapeFuncs& f) {
  using I = CImpl;
  f.geturl = I::GetURL;
  f.posturl = I::PostURL;
  f.requestread = I::RequestRead;
  f.newstream = I::NewStream;
  f.write = I::Write;
  f.destroystream = I::DestroyStream;
  f.status = I::Status;
  f.uagent = I::UserAgent;
  f.memalloc = I::MemAlloc;
  f.memfree = I::MemFree;
  f.memflush = I::MemFlush;
  f.reloadplugins = I::ReloadPlugins;
  f.getJavaEnv = I::GetJavaEnv;
  f.getJavaPeer = I::GetJavaPeer;
  f.geturlnotify = I::GetURLNotify;
  f.posturlnotify = I::PostURLNotify;
  f.getvalue = I::GetValue;
  f.setvalue = I::SetValue;
  f.invalidaterect = I::InvalidateRect;
  f.invalidateregion = I::InvalidateRegion;
  f.forceredraw = I::ForceRedraw;
  f.getstringidentifier = I::GetStringIdentifier;
  f.getstringidentifiers = I::GetStringIdentifiers;
  f.getintidentifier = I::GetIntIdentifier;
  f.identifierisstring = I::IdentifierIsString;
  f.utf8fromidentifier = I::UTF8FromIdentifier;
  f.intfromidentifier = I::IntFromIdentifier;
  f.createobject = I::CreateObject;
  f.retainobject = I::RetainObject;
  f.releaseobject = I::ReleaseObject;
  f.invoke = I::Invoke;
  f.invokeDefault = I::InvokeDefault;
  f.evaluate = I::Evaluate;
  f.getproperty = I::GetProperty;
  f.setproperty = I::SetProperty;
  f.removeproperty = I::RemoveProperty;
  f.hasproperty = I::HasProperty;
  f.hasmethod = I::HasMethod;
  f.releasevariantvalue = I::ReleaseVariantValue;
  f.setexception = I::SetException;
  f.pushpopupsenabledstate = I::PushPopupsEnabledState;
  f.poppopupsenabledstate = I::PopPopupsEnabledState;
  f.enumerate = I::Enumerate;
  f.pluginthreadasynccall = I::PluginThreadAsyncCall;
  f.construct = I::Construct;
  f.getvalueforurl = I::GetValueForURL;
  f.setvalueforurl = I::SetValueForURL;
  f.getauthenticationinfo = I::GetAuthenticationInfo;
}

// --- The core --------------------------------------------------------------------------------

CBrowserCore::CBrowserCore(IBrowserPage& page)
    : m_page(page),
      m_mainThread(std::this_thread::get_id()),
      m_strUserAgent(
          "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2.3) Gecko/20100401 "
          "Firefox/3.6.3") {
  FillFunctions(m_table);
  m_table.size = sizeof(NPNetscapeFuncs);
  m_table.version = (NP_VERSION_MAJOR << 8) | 27;
  CBrowserCore* expected = nullptr;
  g_pActive.compare_exchange_strong(expected, this);
}

CBrowserCore::~CBrowserCore() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto& [p, block] : m_blocks) free(p);
  m_blocks.clear();
  CBrowserCore* expected = this;
  g_pActive.compare_exchange_strong(expected, nullptr);
}

CBrowserCore* CBrowserCore::Active() { return g_pActive.load(); }

void CBrowserCore::SetUserAgent(const std::string& ua) { m_strUserAgent = ua; }

bool CBrowserCore::Enter(NpnFunc func, const std::function<std::string()>& detail) {
  std::string line;
  if (m_page.Traces()) {
    line = NpnFuncName(func);
    if (detail) {
      const std::string text = detail();
      if (!text.empty()) line += " " + text;
    }
  }
  return m_page.OnCall(func, line);
}

bool CBrowserCore::OnMain(const char* function) {
  if (!m_bMainThreadOnly || IsMainThread()) return true;
  AddError(std::string(function) + " called off the main thread");
  return false;
}

// --- Plug-in library ---------------------------------------------------------------------------

NPError CBrowserCore::LoadPlugin(const std::string& path, NPNetscapeFuncs* table) {
  m_strLoadError.clear();
  if (m_hLibrary || m_bPluginReady) {
    m_strLoadError = "a plug-in is loaded already";
    return NPERR_GENERIC_ERROR;
  }
  HMODULE hModule = LoadLibraryA(path.c_str());
  if (!hModule) {
#if defined(_WIN32)
    m_strLoadError = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
    std::string message(ZerodLoaderMessage(nullptr, 0), '\0');
    message.resize(ZerodLoaderMessage(message.data(), static_cast<DWORD>(message.size())));
    m_strLoadError = message.empty() ? "the library cannot be loaded" : message;
#endif
    return NPERR_MODULE_LOAD_FAILED_ERROR;
  }
  auto getEntryPoints = Export<NP_GetEntryPointsFunc>(hModule, "NP_GetEntryPoints");
  auto initialize = Export<NP_InitializeFunc>(hModule, "NP_Initialize");
  auto shutdown = Export<NP_ShutdownFunc>(hModule, "NP_Shutdown");
  if (!getEntryPoints || !initialize || !shutdown) {
    FreeLibrary(hModule);
    m_strLoadError = "the library lacks NP_GetEntryPoints, NP_Initialize or NP_Shutdown";
    return NPERR_INVALID_PLUGIN_ERROR;
  }
  const NPError result = AttachPlugin(getEntryPoints, initialize, shutdown, table);
  if (result != NPERR_NO_ERROR) {
    FreeLibrary(hModule);
    m_strLoadError = "NP_GetEntryPoints or NP_Initialize failed with NPError " + std::to_string(result);
    return result;
  }
  m_hLibrary = hModule;
  return NPERR_NO_ERROR;
}

NPError CBrowserCore::AttachPlugin(NP_GetEntryPointsFunc getEntryPoints,
                                   NP_InitializeFunc initialize, NP_ShutdownFunc shutdown,
                                   NPNetscapeFuncs* table) {
  if (m_bPluginReady) return NPERR_GENERIC_ERROR;
  m_pluginFuncs = NPPluginFuncs{};
  m_pluginFuncs.size = sizeof(NPPluginFuncs);
  NPError result = getEntryPoints(&m_pluginFuncs);
  if (result == NPERR_NO_ERROR) {
    result = initialize(table ? table : &m_table);
    if (result != NPERR_NO_ERROR) shutdown();  // lets the plug-in free what it allocated
  }
  if (result != NPERR_NO_ERROR) {
    m_pluginFuncs = NPPluginFuncs{};
    return result;
  }
  m_pfnShutdown = shutdown;
  m_bPluginReady = true;
  return NPERR_NO_ERROR;
}

NPError CBrowserCore::ShutdownPlugin(bool bUnload) {
  for (CCoreInstance* inst : Instances())
    if (inst->bAlive && inst->bNewCalled) DestroyInstance(*inst);
  NPError result = NPERR_NO_ERROR;
  if (m_bPluginReady && m_pfnShutdown) result = m_pfnShutdown();
  m_bPluginReady = false;
  m_pfnShutdown = nullptr;
  m_pluginFuncs = NPPluginFuncs{};
  if (m_hLibrary && bUnload) {
    // Objects of the library that are still alive can no longer be deallocated.
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      for (auto& [pObject, info] : m_objects)
        if (!info.bPage && info.nPluginRefs == 0 && info.nBrowserRefs > 0)
          AddError(Describe(pObject) + " is alive when its library unloads");
    }
    FreeLibrary(static_cast<HMODULE>(m_hLibrary));
    m_hLibrary = nullptr;
  }
  return result;
}

// --- Instances ---------------------------------------------------------------------------------

CCoreInstance& CBrowserCore::AddInstance(void* pPage) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_instances.push_back(std::make_unique<CCoreInstance>());
  CCoreInstance& inst = *m_instances.back();
  inst.nId = static_cast<int>(m_instances.size());
  inst.npp.ndata = &inst;
  inst.pPage = pPage;
  return inst;
}

NPError CBrowserCore::NewInstance(CCoreInstance& inst, const std::string& type,
                                  std::vector<std::string> argn, std::vector<std::string> argv) {
  inst.strType = type;
  inst.argn = std::move(argn);
  inst.argv = std::move(argv);
  inst.argv.resize(inst.argn.size());
  if (!m_bPluginReady || !m_pluginFuncs.newp) {
    inst.nNewResult = NPERR_INVALID_PLUGIN_ERROR;
    inst.bAlive = false;
    return inst.nNewResult;
  }
  std::vector<char*> names, values;
  for (size_t i = 0; i < inst.argn.size(); ++i) {
    names.push_back(inst.argn[i].data());
    values.push_back(inst.argv[i].data());
  }
  // Page script can end the instance while NPP_New runs: from then on NPP_Destroy is due,
  // unless NPP_New fails (decided before a delayed destroy runs).
  inst.bNewCalled = true;
  inst.nNewResult = CallPlugin([&] {
    NPError result = m_pluginFuncs.newp(inst.strType.data(), &inst.npp, NP_EMBED,
                                        static_cast<int16_t>(names.size()), names.data(),
                                        values.data(), nullptr);
    if (result != NPERR_NO_ERROR) inst.bNewCalled = false;
    return result;
  });
  if (inst.nNewResult != NPERR_NO_ERROR) inst.bAlive = false;  // no instance: no NPP_Destroy
  return inst.nNewResult;
}

NPError CBrowserCore::SetWindow(CCoreInstance& inst, void* hWnd, uint32_t width, uint32_t height) {
  if (!inst.bAlive || !m_pluginFuncs.setwindow) return NPERR_INVALID_INSTANCE_ERROR;
  inst.window = NPWindow{};
  inst.window.window = hWnd;
  inst.window.width = width;
  inst.window.height = height;
  inst.window.clipRect.right = static_cast<uint16_t>(width);
  inst.window.clipRect.bottom = static_cast<uint16_t>(height);
  inst.window.type = NPWindowTypeWindow;
  return CallPlugin([&] { return m_pluginFuncs.setwindow(&inst.npp, &inst.window); });
}

NPError CBrowserCore::GetValue(CCoreInstance& inst, NPPVariable variable, void* value) {
  if (!inst.bAlive || !m_pluginFuncs.getvalue) return NPERR_INVALID_INSTANCE_ERROR;
  return CallPlugin([&] { return m_pluginFuncs.getvalue(&inst.npp, variable, value); });
}

NPObject* CBrowserCore::ScriptableObject(CCoreInstance& inst) {
  if (inst.pScriptable || !inst.bAlive) return inst.pScriptable;
  NPObject* pObject = nullptr;
  if (GetValue(inst, NPPVpluginScriptableNPObject, &pObject) != NPERR_NO_ERROR || !pObject)
    return nullptr;
  if (!IsPluginObject(pObject)) {
    AddError("the scriptable object is no object of NPN_CreateObject");
    return nullptr;
  }
  TransferToBrowser(pObject);  // the answer carries the browser's reference
  inst.pScriptable = pObject;
  return pObject;
}

NPError CBrowserCore::DestroyInstance(CCoreInstance& inst) {
  if (!inst.bAlive) return NPERR_INVALID_INSTANCE_ERROR;
  if (m_bDelayDestroy && InPluginCall()) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!inst.bDestroyPending) m_pendingDestroys.push_back(&inst);
    inst.bDestroyPending = true;
    return NPERR_NO_ERROR;
  }
  NPError result = NPERR_NO_ERROR;
  if (inst.bNewCalled && m_pluginFuncs.destroy) {
    NPSavedData* saved = nullptr;
    result = CallPlugin([&] { return m_pluginFuncs.destroy(&inst.npp, &saved); });
    if (saved) {  // the plug-in's saved data is the browser's to free
      if (saved->buf) FreeBlock(saved->buf, "saved data");
      FreeBlock(saved, "saved data");
    }
  }
  if (inst.pScriptable) {
    NPObject* pScriptable = inst.pScriptable;
    inst.pScriptable = nullptr;
    ReleaseByBrowser(pScriptable);
  }
  EndGuards(inst);
  m_page.InstanceEnding(inst);
  // What is still alive of the instance is invalidated, as browsers do.
  std::vector<NPObject*> alive;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& [p, info] : m_objects)
      if (!info.bPage && info.npp == &inst.npp) alive.push_back(p);
  }
  for (NPObject* p : alive)
    if (IsLive(p) && p->_class && p->_class->invalidate) p->_class->invalidate(p);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  inst.bAlive = false;
  std::erase_if(m_pendingScripts, [&](const auto& s) { return s.first == inst.nId; });
  return result;
}

CCoreInstance* CBrowserCore::InstanceOf(NPP npp) const {
  if (!npp) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& inst : m_instances)
    if (&inst->npp == npp) return inst->bAlive ? inst.get() : nullptr;
  return nullptr;
}

CCoreInstance* CBrowserCore::InstanceById(int id) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return id >= 1 && static_cast<size_t>(id) <= m_instances.size() ? m_instances[id - 1].get()
                                                                   : nullptr;
}

std::vector<CCoreInstance*> CBrowserCore::Instances() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<CCoreInstance*> all;
  for (const auto& inst : m_instances) all.push_back(inst.get());
  return all;
}

size_t CBrowserCore::LiveInstances() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  size_t n = 0;
  for (const auto& inst : m_instances) n += inst->bAlive && inst->bNewCalled;
  return n;
}

// --- Protected fields ----------------------------------------------------------------------------

const ZerodKeyboard* CBrowserCore::Keyboard() {
  static const ZerodKeyboard keyboard = {sizeof(ZerodKeyboard), ZEROD_KEYBOARD_VERSION,
                                         CImpl::KeyboardProtect, CImpl::KeyboardUnprotect,
                                         CImpl::KeyboardReset, CImpl::KeyboardAlive};
  return &keyboard;
}

CBrowserCore::CGuard* CBrowserCore::FindGuard(NPObject* pField) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (CGuard& guard : m_guards)
    if (guard.pField == pField) return &guard;
  return nullptr;
}

CCoreInstance* CBrowserCore::GuardOf(NPObject* pField) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const CGuard& guard : m_guards)
    if (guard.pField == pField) return InstanceOf(guard.npp);
  return nullptr;
}

size_t CBrowserCore::GuardedFields() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_guards.size();
}

bool CBrowserCore::DeliverEdit(NPObject* pField, uint32_t start, uint32_t end,
                               const std::string& text, uint32_t length) {
  if (!IsMainThread()) {
    AddError("an edit of a protected field delivered off the main thread");
    return false;
  }
  CGuard* pGuard = FindGuard(pField);
  if (!pGuard) return false;
  const CGuard guard = *pGuard;
  CCoreInstance* inst = InstanceOf(guard.npp);
  if (!inst) return false;
  const bool bApplied = CallPlugin([&] {
    return guard.pSink->edit(guard.pSink, pField, start, end, text.data(),
                             static_cast<uint32_t>(text.size()), length);
  });
  if (!bApplied && FindGuard(pField) && InstanceOf(guard.npp)) m_page.ResetField(*inst, pField);
  return bApplied;
}

void CBrowserCore::EndGuards(CCoreInstance& inst) {
  for (;;) {
    CGuard guard;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      auto it = std::find_if(m_guards.begin(), m_guards.end(),
                             [&](const CGuard& g) { return g.npp == &inst.npp; });
      if (it == m_guards.end()) return;
      guard = *it;
      m_guards.erase(it);
    }
    m_page.UnguardField(inst, guard.pField);
    ReleaseByBrowser(guard.pField);
  }
}

// --- Calls into the plug-in ----------------------------------------------------------------------

void CBrowserCore::EnterCall() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ++m_nCallDepth;
}

void CBrowserCore::LeaveCall() {
  bool bOutermost;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    bOutermost = --m_nCallDepth == 0;
  }
  if (bOutermost && IsMainThread()) {
    RunPendingDestroys();
    RunPendingScripts();
  }
}

bool CBrowserCore::InPluginCall() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_nCallDepth > 0;
}

void CBrowserCore::RunPendingDestroys() {
  for (;;) {
    CCoreInstance* inst;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_pendingDestroys.empty()) return;
      inst = m_pendingDestroys.front();
      m_pendingDestroys.erase(m_pendingDestroys.begin());
      inst->bDestroyPending = false;
    }
    DestroyInstance(*inst);
  }
}

namespace {
// Holds a plug-in object for the length of a call into it.
struct CHold {
  CBrowserCore& core;
  NPObject* p;
  CHold(CBrowserCore& c, NPObject* o) : core(c), p(o) { core.RetainForBrowser(p); }
  ~CHold() { core.ReleaseByBrowser(p); }
};
}  // namespace

bool CBrowserCore::Invoke(NPObject* pObject, NPIdentifier name, const NPVariant* args,
                          uint32_t argCount, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!IsPluginObject(pObject) || !pObject->_class || !pObject->_class->invoke) return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] {
    return pObject->_class->invoke(pObject, name, args && argCount ? args : &kNoArguments,
                                   argCount, result);
  });
}

bool CBrowserCore::InvokeDefault(NPObject* pObject, const NPVariant* args, uint32_t argCount,
                                 NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!IsPluginObject(pObject) || !pObject->_class || !pObject->_class->invokeDefault)
    return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] {
    return pObject->_class->invokeDefault(pObject, args && argCount ? args : &kNoArguments,
                                          argCount, result);
  });
}

bool CBrowserCore::Construct(NPObject* pObject, const NPVariant* args, uint32_t argCount,
                             NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!IsPluginObject(pObject) || !pObject->_class ||
      !NP_CLASS_STRUCT_VERSION_HAS_CTOR(pObject->_class) || !pObject->_class->construct)
    return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] {
    return pObject->_class->construct(pObject, args && argCount ? args : &kNoArguments, argCount,
                                      result);
  });
}

bool CBrowserCore::GetProperty(NPObject* pObject, NPIdentifier name, NPVariant* result) {
  VOID_TO_NPVARIANT(*result);
  if (!IsPluginObject(pObject) || !pObject->_class || !pObject->_class->getProperty) return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] { return pObject->_class->getProperty(pObject, name, result); });
}

bool CBrowserCore::SetProperty(NPObject* pObject, NPIdentifier name, const NPVariant& value) {
  if (!IsPluginObject(pObject) || !pObject->_class || !pObject->_class->setProperty) return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] { return pObject->_class->setProperty(pObject, name, &value); });
}

bool CBrowserCore::HasMethod(NPObject* pObject, NPIdentifier name) {
  if (!IsPluginObject(pObject) || !pObject->_class || !pObject->_class->hasMethod) return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] { return pObject->_class->hasMethod(pObject, name); });
}

bool CBrowserCore::HasProperty(NPObject* pObject, NPIdentifier name) {
  if (!IsPluginObject(pObject) || !pObject->_class || !pObject->_class->hasProperty) return false;
  CHold hold(*this, pObject);
  return CallPlugin([&] { return pObject->_class->hasProperty(pObject, name); });
}

std::string CBrowserCore::TakeException() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::string message;
  message.swap(m_strPendingException);
  return message;
}

void CBrowserCore::QueueScript(CCoreInstance& inst, const std::string& address) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_pendingScripts.emplace_back(inst.nId, address);
}

void CBrowserCore::RunPendingScripts() {
  for (;;) {
    std::pair<int, std::string> script;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_pendingScripts.empty()) return;
      script = m_pendingScripts.front();
      m_pendingScripts.erase(m_pendingScripts.begin());
    }
    CCoreInstance* inst = InstanceById(script.first);
    if (inst && inst->bAlive) m_page.RunScript(*inst, script.second);
  }
}

NPError CBrowserCore::RequestUrl(NPP npp, const char* method, const char* url, const char* target,
                                 const std::string& body) {
  CCoreInstance* inst = InstanceOf(npp);
  if (!inst) {
    if (npp) AddError("a URL request with an instance that is not alive");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  if (!url) return NPERR_INVALID_URL;
  const std::string address = url;
  if (address.rfind("javascript:", 0) == 0)
    QueueScript(*inst, address);
  else
    m_page.UrlRequest(*inst, method, address, target ? target : "", body);
  return NPERR_NO_ERROR;
}

bool CBrowserCore::IsStream(NPStream* stream) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& s : m_streams)
    if (s.get() == stream) return true;
  return false;
}

// --- Objects and variants ------------------------------------------------------------------------

void CBrowserCore::RetainForPlugin(NPObject* pObject) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  if (it == m_objects.end()) {
    if (!m_page.IsPageObject(pObject)) {
      AddError("retain of an object that is not alive");
      return;
    }
    it = m_objects.emplace(pObject, CObjectInfo{true, 0, 0, 0, nullptr, ++m_nSerial}).first;
  }
  ++it->second.nPluginRefs;
  ++pObject->referenceCount;
}

void CBrowserCore::ReleaseForPlugin(NPObject* pObject) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  if (it == m_objects.end()) {
    if (m_page.IsPageObject(pObject))
      AddError("over-release of " + Describe(pObject));
    else
      AddError("release of an object that is not alive");
    return;
  }
  CObjectInfo& info = it->second;
  if (info.nPluginRefs == 0) {
    AddError("over-release of " + Describe(pObject));
    return;
  }
  --info.nPluginRefs;
  if (info.nForgiven > info.nPluginRefs) info.nForgiven = info.nPluginRefs;
  --pObject->referenceCount;
  if (info.nPluginRefs == 0 && info.nBrowserRefs == 0) Unreferenced(pObject, info.bPage, lock);
}

void CBrowserCore::TransferToBrowser(NPObject* pObject) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  if (it == m_objects.end()) {
    AddError("the plug-in handed over an object that is not alive");
    return;
  }
  if (it->second.nPluginRefs == 0) {
    AddError("the plug-in handed over " + Describe(pObject) + " without a reference");
    ++pObject->referenceCount;
  } else {
    --it->second.nPluginRefs;
  }
  ++it->second.nBrowserRefs;
}

void CBrowserCore::RetainForBrowser(NPObject* pObject) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  if (it == m_objects.end()) {
    if (!m_page.IsPageObject(pObject)) {
      AddError("the page was given an object that is not alive");
      return;
    }
    it = m_objects.emplace(pObject, CObjectInfo{true, 0, 0, 0, nullptr, ++m_nSerial}).first;
  }
  ++it->second.nBrowserRefs;
  ++pObject->referenceCount;
}

void CBrowserCore::ReleaseByBrowser(NPObject* pObject) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  if (it == m_objects.end() || it->second.nBrowserRefs == 0) return;
  CObjectInfo& info = it->second;
  --info.nBrowserRefs;
  --pObject->referenceCount;
  if (info.nPluginRefs == 0 && info.nBrowserRefs == 0) Unreferenced(pObject, info.bPage, lock);
}

void CBrowserCore::Unreferenced(NPObject* pObject, bool bPage,
                                std::unique_lock<std::recursive_mutex>& lock) {
  m_objects.erase(pObject);
  if (bPage) {
    lock.unlock();
    m_page.PageObjectUnreferenced(pObject);
    return;
  }
  if (m_bDeallocateOnMain && !IsMainThread()) {
    // The last reference went on another thread: the object ends on the main thread.
    m_asyncCalls.push_back({nullptr, nullptr, nullptr, pObject});
    lock.unlock();
    m_page.WakeMainThread();
    return;
  }
  lock.unlock();
  Deallocate(pObject);
}

void CBrowserCore::Deallocate(NPObject* pObject) {
  if (pObject->_class && pObject->_class->deallocate)
    pObject->_class->deallocate(pObject);
  else
    free(pObject);
}

bool CBrowserCore::IsLive(NPObject* pObject) const {
  if (!pObject) return false;
  if (m_page.IsPageObject(pObject)) return true;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_objects.count(pObject) != 0;
}

bool CBrowserCore::IsPluginObject(NPObject* pObject) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  return it != m_objects.end() && !it->second.bPage;
}

NPP CBrowserCore::OwnerOf(NPObject* pObject) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  return it != m_objects.end() && !it->second.bPage ? it->second.npp : nullptr;
}

NPObject* CBrowserCore::CreateObject(NPP npp, NPClass* aClass) {
  if (!aClass || !InstanceOf(npp)) {
    if (npp && !InstanceOf(npp)) AddError("createobject with an instance that is not alive");
    return nullptr;
  }
  NPObject* obj = aClass->allocate ? aClass->allocate(npp, aClass)
                                   : static_cast<NPObject*>(malloc(sizeof(NPObject)));
  if (!obj) return nullptr;
  obj->_class = aClass;
  obj->referenceCount = 1;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_objects[obj] = CObjectInfo{false, 1, 0, 0, npp, ++m_nSerial};
  return obj;
}

uint32_t CBrowserCore::ReferenceCount(NPObject* pObject) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_objects.count(pObject) || (pObject && m_page.IsPageObject(pObject)))
    return pObject->referenceCount;
  return 0;
}

int CBrowserCore::PluginReferences(NPObject* pObject) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  return it == m_objects.end() ? 0 : it->second.nPluginRefs;
}

bool CBrowserCore::ToPluginString(const std::string& text, NPVariant* pVariant) {
  char* p = static_cast<char*>(AllocBlock(static_cast<uint32_t>(text.size())));
  if (!p) {
    VOID_TO_NPVARIANT(*pVariant);
    return false;
  }
  if (!text.empty()) memcpy(p, text.data(), text.size());
  STRINGN_TO_NPVARIANT(p, static_cast<uint32_t>(text.size()), *pVariant);
  return true;
}

void CBrowserCore::ReleaseResult(NPVariant* pVariant) {
  if (pVariant->type == NPVariantType_String) {
    if (pVariant->value.stringValue.UTF8Characters)
      FreeBlock(const_cast<NPUTF8*>(pVariant->value.stringValue.UTF8Characters), "a string result");
    else if (pVariant->value.stringValue.UTF8Length)
      AddError("a string result without characters but with a length");
  } else if (pVariant->type == NPVariantType_Object && pVariant->value.objectValue) {
    TransferToBrowser(pVariant->value.objectValue);
    ReleaseByBrowser(pVariant->value.objectValue);
  }
  VOID_TO_NPVARIANT(*pVariant);
}

void CBrowserCore::ReleaseVariantValue(NPVariant* pVariant, const char* what) {
  if (pVariant->type == NPVariantType_String) {
    if (pVariant->value.stringValue.UTF8Characters)
      FreeBlock(const_cast<NPUTF8*>(pVariant->value.stringValue.UTF8Characters), what);
  } else if (pVariant->type == NPVariantType_Object) {
    if (pVariant->value.objectValue) ReleaseForPlugin(pVariant->value.objectValue);
  }
  VOID_TO_NPVARIANT(*pVariant);
}

std::string CBrowserCore::Describe(NPObject* pObject) const {
  if (!pObject) return "null";
  if (m_page.IsPageObject(pObject)) return m_page.DescribeObject(pObject);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_objects.find(pObject);
  return it == m_objects.end() ? "<dead object>"
                               : "plugin-object#" + std::to_string(it->second.nSerial);
}

std::string CBrowserCore::DescribeVariant(const NPVariant& variant) const {
  return m_page.DescribeVariant(variant);
}

// --- Memory ------------------------------------------------------------------------------------

void* CBrowserCore::AllocBlock(uint32_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_blocks[p] = CBlock{size, ++m_nSerial};
  return p;
}

bool CBrowserCore::FreeBlock(void* p, const char* what) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_blocks.erase(p)) {
      AddError(std::string(what) + " of memory that is not a live NPN_MemAlloc block");
      return false;
    }
  }
  free(p);
  return true;
}

size_t CBrowserCore::LiveBlocks() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_blocks.size();
}

// --- Identifiers ---------------------------------------------------------------------------------

NPIdentifier CBrowserCore::StringIdentifier(const std::string& name) {
  CIdentifierTable& t = Identifiers();
  std::lock_guard<std::mutex> lock(t.mutex);
  CIdentifier*& id = t.strings[name];
  if (!id) {
    id = new CIdentifier{true, name, 0};
    t.all.insert(id);
  }
  return id;
}

NPIdentifier CBrowserCore::IntIdentifier(int32_t n) {
  CIdentifierTable& t = Identifiers();
  std::lock_guard<std::mutex> lock(t.mutex);
  CIdentifier*& id = t.ints[n];
  if (!id) {
    id = new CIdentifier{false, std::to_string(n), n};
    t.all.insert(id);
  }
  return id;
}

NPIdentifier CBrowserCore::IdentifierOfName(const std::string& name) {
  if (!name.empty() && name.size() <= 10 &&
      name.find_first_not_of("0123456789") == std::string::npos &&
      (name == "0" || name[0] != '0')) {
    const long long n = std::atoll(name.c_str());
    if (n <= INT32_MAX) return IntIdentifier(static_cast<int32_t>(n));
  }
  return StringIdentifier(name);
}

bool CBrowserCore::FindIdentifier(NPIdentifier id, bool* pbString, std::string* pName,
                                  int32_t* pn) {
  CIdentifierTable& t = Identifiers();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.all.count(id)) return false;
  const CIdentifier* p = static_cast<const CIdentifier*>(id);
  if (pbString) *pbString = p->bString;
  if (pName) *pName = p->name;
  if (pn) *pn = p->n;
  return true;
}

std::string CBrowserCore::IdentifierName(NPIdentifier id) {
  std::string name;
  FindIdentifier(id, nullptr, &name, nullptr);
  return name;
}

// --- Main-thread queue -------------------------------------------------------------------------

void CBrowserCore::PostToMain(NPP npp, void (*func)(void*), void* userData) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_asyncCalls.push_back({npp, func, userData, nullptr});
  }
  m_page.WakeMainThread();
}

int CBrowserCore::RunAsyncCalls() {
  if (!IsMainThread()) {
    AddError("RunAsyncCalls off the main thread");
    return 0;
  }
  std::deque<CAsyncCall> calls;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    calls.swap(m_asyncCalls);
  }
  int run = 0;
  for (const CAsyncCall& call : calls) {
    if (call.pDeallocate) {
      Deallocate(call.pDeallocate);
      continue;
    }
    if (!InstanceOf(call.npp)) continue;  // dropped with its instance
    CallPlugin([&] {
      call.func(call.userData);
      return 0;
    });
    ++run;
  }
  return run;
}

int CBrowserCore::PendingAsyncCalls() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int n = 0;
  for (const CAsyncCall& call : m_asyncCalls) n += call.pDeallocate == nullptr;
  return n;
}

// --- Misuse and leaks ----------------------------------------------------------------------------

void CBrowserCore::AddError(const std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_errors.push_back(error);
}

std::vector<std::string> CBrowserCore::Errors() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_errors;
}

std::vector<std::string> CBrowserCore::TakeErrors() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> errors;
  errors.swap(m_errors);
  return errors;
}

std::vector<std::string> CBrowserCore::Leaks() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> leaks;
  for (const auto& [pObject, info] : m_objects) {
    const int n = info.nPluginRefs - info.nForgiven;
    if (n <= 0) continue;
    if (info.bPage)
      leaks.push_back("the plug-in holds " + std::to_string(n) + " reference(s) to " +
                      Describe(pObject));
    else
      leaks.push_back("plugin-object#" + std::to_string(info.nSerial) + " is alive with " +
                      std::to_string(n) + " plug-in reference(s)");
  }
  for (const auto& [p, block] : m_blocks)
    if (!block.bForgiven)
      leaks.push_back("NPN_MemAlloc block #" + std::to_string(block.nSerial) + " of " +
                      std::to_string(block.nSize) + " byte(s) is not freed");
  return leaks;
}

void CBrowserCore::ForgiveLeaks() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto& [pObject, info] : m_objects) info.nForgiven = info.nPluginRefs;
  for (auto& [p, block] : m_blocks) block.bForgiven = true;
}

size_t CBrowserCore::PageObjectCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  size_t n = 0;
  for (const auto& [p, info] : m_objects) n += info.bPage;
  return n;
}

size_t CBrowserCore::PluginObjectCount() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  size_t n = 0;
  for (const auto& [p, info] : m_objects) n += !info.bPage;
  return n;
}
