#include "testing/browser/ScriptedBrowser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace UserAgent {
const char* const kFirefox2 =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.8.1.20) Gecko/20081217 "
    "Firefox/2.0.0.20";
const char* const kFirefox30 =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.0.19) Gecko/2010031422 "
    "Firefox/3.0.19";
const char* const kFirefox35 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.9) Gecko/20100315 Firefox/3.5.9";
const char* const kFirefox36 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3";
const char* const kFirefox4 = "Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0";
const char* const kChrome5 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.4 (KHTML, like Gecko) "
    "Chrome/5.0.375.99 Safari/533.4";
const char* const kSafari5 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.16 (KHTML, like Gecko) "
    "Version/5.0 Safari/533.16";
const char* const kOpera10 = "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.5.24 Version/10.53";
const char* const kSeaMonkey2 =
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.1.9) Gecko/20100317 SeaMonkey/2.0.4";
}  // namespace UserAgent

namespace {

const char* const kFuncNames[kNpnFuncCount + 1] = {"",
                                                   "geturl",
                                                   "posturl",
                                                   "requestread",
                                                   "newstream",
                                                   "write",
                                                   "destroystream",
                                                   "status",
                                                   "uagent",
                                                   "memalloc",
                                                   "memfree",
                                                   "memflush",
                                                   "reloadplugins",
                                                   "getJavaEnv",
                                                   "getJavaPeer",
                                                   "geturlnotify",
                                                   "posturlnotify",
                                                   "getvalue",
                                                   "setvalue",
                                                   "invalidaterect",
                                                   "invalidateregion",
                                                   "forceredraw",
                                                   "getstringidentifier",
                                                   "getstringidentifiers",
                                                   "getintidentifier",
                                                   "identifierisstring",
                                                   "utf8fromidentifier",
                                                   "intfromidentifier",
                                                   "createobject",
                                                   "retainobject",
                                                   "releaseobject",
                                                   "invoke",
                                                   "invokeDefault",
                                                   "evaluate",
                                                   "getproperty",
                                                   "setproperty",
                                                   "removeproperty",
                                                   "hasproperty",
                                                   "hasmethod",
                                                   "releasevariantvalue",
                                                   "setexception",
                                                   "pushpopupsenabledstate",
                                                   "poppopupsenabledstate",
                                                   "enumerate",
                                                   "pluginthreadasynccall",
                                                   "construct",
                                                   "getvalueforurl",
                                                   "setvalueforurl",
                                                   "getauthenticationinfo"};

std::atomic<CScriptedBrowser*> g_pActive{nullptr};

// Identifiers live for the process, like a browser's: the plug-in may keep them.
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
  static CIdentifierTable* table = new CIdentifierTable;
  return *table;
}
NPIdentifier StringIdentifier(const std::string& name) {
  CIdentifierTable& t = Identifiers();
  std::lock_guard<std::mutex> lock(t.mutex);
  CIdentifier*& id = t.strings[name];
  if (!id) {
    id = new CIdentifier{true, name, 0};
    t.all.insert(id);
  }
  return id;
}
NPIdentifier IntIdentifier(int32_t n) {
  CIdentifierTable& t = Identifiers();
  std::lock_guard<std::mutex> lock(t.mutex);
  CIdentifier*& id = t.ints[n];
  if (!id) {
    id = new CIdentifier{false, std::to_string(n), n};
    t.all.insert(id);
  }
  return id;
}
const CIdentifier* FindIdentifier(NPIdentifier id) {
  CIdentifierTable& t = Identifiers();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.all.count(id) ? static_cast<const CIdentifier*>(id) : nullptr;
}

std::string DescribeArgs(const NPVariant* args, uint32_t argCount) {
  std::string text;
  for (uint32_t i = 0; args && i < argCount; ++i) {
    if (i) text += ", ";
    text += CValue::FromVariant(args[i]).Describe();
  }
  return text;
}

void UnknownTableEntry() {
  if (CScriptedBrowser* b = CScriptedBrowser::Active())
    b->AddError("a table entry beyond the 48 browser functions was called");
}

}  // namespace

const char* NpnFuncName(NpnFunc func) {
  const int i = static_cast<int>(func);
  return i >= 1 && i <= kNpnFuncCount ? kFuncNames[i] : "?";
}

std::string IdentifierName(NPIdentifier id) {
  const CIdentifier* p = FindIdentifier(id);
  return p ? p->name : std::string();
}

// --- The browser functions ------------------------------------------------------------------

struct CScriptedBrowser::CImpl {
  using B = CScriptedBrowser;

  // The browser, or null when the call must fail (no browser, or made to fail).
  static B* Enter(NpnFunc func, const std::string& detail = "") {
    B* b = Active();
    return b && !b->Enter(func, detail) ? b : nullptr;
  }
  static std::string Name(NPIdentifier id) {
    const CIdentifier* p = FindIdentifier(id);
    return p ? p->name : "<unknown identifier>";
  }
  // A call on a scripting object: needs a live instance, a live object and a known identifier.
  static bool CheckCall(B* b, const char* what, NPP npp, NPObject* obj, NPIdentifier* id) {
    if (!npp) return false;
    if (!b->IsLiveInstance(npp)) {
      b->AddError(std::string(what) + " with an instance that is not alive");
      return false;
    }
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    if (!obj || (!CScriptObject::FromNp(obj) && !b->m_pluginObjects.count(obj))) {
      b->AddError(std::string(what) + " on an object that is not alive");
      return false;
    }
    if (id && !FindIdentifier(*id)) {
      b->AddError(std::string(what) + " with an unknown identifier");
      return false;
    }
    return true;
  }
  static CValues Values(const NPVariant* args, uint32_t argCount) {
    CValues values;
    for (uint32_t i = 0; args && i < argCount; ++i) values.push_back(CValue::FromVariant(args[i]));
    return values;
  }
  static bool Answer(B* b, const CValue& v, NPVariant* result) {
    if (v.IsScriptError()) return false;
    if (result) b->ToPluginVariant(v, result);
    return true;
  }

  static NPError GetURL(NPP npp, const char* url, const char* target) {
    B* b = Enter(NpnFunc::geturl, std::string(url ? url : "") + " " + (target ? target : ""));
    if (!b) return NPERR_GENERIC_ERROR;
    return b->RequestUrl(npp, "GET", url, target);
  }
  static NPError PostURL(NPP npp, const char* url, const char* target, uint32_t len, const char*,
                         NPBool) {
    B* b = Enter(NpnFunc::posturl, std::string(url ? url : "") + " " + std::to_string(len));
    if (!b) return NPERR_GENERIC_ERROR;
    return b->RequestUrl(npp, "POST", url, target);
  }
  static NPError RequestRead(NPStream*, NPByteRange*) {
    Enter(NpnFunc::requestread);
    return NPERR_STREAM_NOT_SEEKABLE;
  }
  static NPError NewStream(NPP npp, NPMIMEType type, const char* target, NPStream** stream) {
    B* b = Enter(NpnFunc::newstream, std::string(type ? type : "") + " " + (target ? target : ""));
    if (!b) return NPERR_GENERIC_ERROR;
    if (!b->IsLiveInstance(npp) || !stream) return NPERR_INVALID_PARAM;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_streams.push_back(std::make_unique<NPStream>());
    *b->m_streams.back() = NPStream{};
    b->m_streams.back()->url = "";
    *stream = b->m_streams.back().get();
    return NPERR_NO_ERROR;
  }
  static int32_t Write(NPP, NPStream* stream, int32_t len, void*) {
    B* b = Enter(NpnFunc::write, std::to_string(len));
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
    b->AddError("destroystream of a stream the browser did not make");
    return NPERR_INVALID_PARAM;
  }
  static void Status(NPP, const char* message) {
    B* b = Enter(NpnFunc::status, message ? message : "");
    if (!b) return;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_statusTexts.push_back(message ? message : "");
  }
  static const char* UserAgent(NPP) {
    B* b = Enter(NpnFunc::uagent);
    return b ? b->m_strUserAgent.c_str() : nullptr;
  }
  static void* MemAlloc(uint32_t size) {
    B* b = Enter(NpnFunc::memalloc, std::to_string(size));
    return b ? b->AllocBlock(size) : nullptr;
  }
  static void MemFree(void* p) {
    B* b = Active();
    std::string size = "unknown";
    if (b) {
      std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
      auto it = b->m_blocks.find(p);
      if (it != b->m_blocks.end()) size = std::to_string(it->second.nSize);
    }
    b = Enter(NpnFunc::memfree, p ? size : "null");
    if (b && p) b->FreeBlock(p, "memfree");
  }
  static uint32_t MemFlush(uint32_t size) {
    Enter(NpnFunc::memflush, std::to_string(size));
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
    B* b = Enter(NpnFunc::geturlnotify, std::string(url ? url : "") + " " + (target ? target : ""));
    if (!b) return NPERR_GENERIC_ERROR;
    return b->RequestUrl(npp, "GET", url, target);
  }
  static NPError PostURLNotify(NPP npp, const char* url, const char* target, uint32_t len,
                               const char*, NPBool, void*) {
    B* b = Enter(NpnFunc::posturlnotify, std::string(url ? url : "") + " " + std::to_string(len));
    if (!b) return NPERR_GENERIC_ERROR;
    return b->RequestUrl(npp, "POST", url, target);
  }
  static NPError GetValue(NPP npp, NPNVariable variable, void* value) {
    B* b = Enter(NpnFunc::getvalue, std::to_string(static_cast<int>(variable)));
    if (!b) return NPERR_GENERIC_ERROR;
    if (!value) return NPERR_INVALID_PARAM;
    CPluginInstance* instance = b->InstanceOf(npp);
    if (!instance) {
      if (npp) b->AddError("getvalue with an instance that is not alive");
      return NPERR_INVALID_INSTANCE_ERROR;
    }
    switch (variable) {
      case NPNVWindowNPObject:
      case NPNVPluginElementNPObject: {
        CScriptObject* p = variable == NPNVWindowNPObject
                               ? &instance->Page().Window()
                               : static_cast<CScriptObject*>(instance->Element());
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
        *static_cast<NPBool*>(value) = false;
        return NPERR_NO_ERROR;
      case NPNVnetscapeWindow:
        *static_cast<void**>(value) = &instance->Page();
        return NPERR_NO_ERROR;
      default:
        return NPERR_GENERIC_ERROR;
    }
  }
  static NPError SetValue(NPP npp, NPPVariable variable, void*) {
    B* b = Enter(NpnFunc::setvalue, std::to_string(static_cast<int>(variable)));
    if (!b) return NPERR_GENERIC_ERROR;
    return b->IsLiveInstance(npp) ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
  }
  static void InvalidateRect(NPP, NPRect*) { Enter(NpnFunc::invalidaterect); }
  static void InvalidateRegion(NPP, NPRegion) { Enter(NpnFunc::invalidateregion); }
  static void ForceRedraw(NPP) { Enter(NpnFunc::forceredraw); }
  static NPIdentifier GetStringIdentifier(const NPUTF8* name) {
    B* b = Enter(NpnFunc::getstringidentifier, name ? name : "null");
    return b && name ? StringIdentifier(name) : nullptr;
  }
  static void GetStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    B* b = Enter(NpnFunc::getstringidentifiers, std::to_string(count));
    for (int32_t i = 0; b && names && ids && i < count; ++i)
      ids[i] = names[i] ? StringIdentifier(names[i]) : nullptr;
  }
  static NPIdentifier GetIntIdentifier(int32_t n) {
    B* b = Enter(NpnFunc::getintidentifier, std::to_string(n));
    return b ? IntIdentifier(n) : nullptr;
  }
  static bool IdentifierIsString(NPIdentifier id) {
    B* b = Enter(NpnFunc::identifierisstring, Name(id));
    const CIdentifier* p = FindIdentifier(id);
    return b && p && p->bString;
  }
  static NPUTF8* UTF8FromIdentifier(NPIdentifier id) {
    B* b = Enter(NpnFunc::utf8fromidentifier, Name(id));
    const CIdentifier* p = FindIdentifier(id);
    if (!b || !p || !p->bString) return nullptr;
    char* copy = static_cast<char*>(b->AllocBlock(static_cast<uint32_t>(p->name.size() + 1)));
    if (copy) memcpy(copy, p->name.c_str(), p->name.size() + 1);
    return copy;
  }
  static int32_t IntFromIdentifier(NPIdentifier id) {
    B* b = Enter(NpnFunc::intfromidentifier, Name(id));
    const CIdentifier* p = FindIdentifier(id);
    return b && p && !p->bString ? p->n : INT32_MIN;
  }
  static NPObject* CreateObject(NPP npp, NPClass* aClass) {
    B* b = Enter(NpnFunc::createobject);
    if (!b || !aClass || !b->IsLiveInstance(npp)) {
      if (b && npp && !b->IsLiveInstance(npp))
        b->AddError("createobject with an instance that is not alive");
      return nullptr;
    }
    NPObject* obj = aClass->allocate ? aClass->allocate(npp, aClass)
                                     : static_cast<NPObject*>(malloc(sizeof(NPObject)));
    if (!obj) return nullptr;
    obj->_class = aClass;
    obj->referenceCount = 1;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    CPluginObject& info = b->m_pluginObjects[obj];
    info = CPluginObject{1, 0, npp, ++b->m_nSerial};
    return obj;
  }
  static NPObject* RetainObject(NPObject* obj) {
    B* b = Active();
    b = b ? Enter(NpnFunc::retainobject, b->Describe(obj)) : nullptr;
    if (b && obj) b->RetainForPlugin(obj);
    return b ? obj : nullptr;
  }
  static void ReleaseObject(NPObject* obj) {
    B* b = Active();
    b = b ? Enter(NpnFunc::releaseobject, b->Describe(obj)) : nullptr;
    if (b && obj) b->ReleaseForPlugin(obj);
  }
  static bool Invoke(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* args,
                     uint32_t argCount, NPVariant* result) {
    B* b = Active();
    b = b ? Enter(NpnFunc::invoke,
                  b->Describe(obj) + "." + Name(name) + "(" + DescribeArgs(args, argCount) + ")")
          : nullptr;
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !CheckCall(b, "invoke", npp, obj, &name)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj))
      return Answer(b, p->Call(IdentifierName(name), Values(args, argCount)), result);
    return obj->_class->invoke && obj->_class->invoke(obj, name, args, argCount, result);
  }
  static bool InvokeDefault(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                            NPVariant* result) {
    B* b = Active();
    b = b ? Enter(NpnFunc::invokeDefault,
                  b->Describe(obj) + "(" + DescribeArgs(args, argCount) + ")")
          : nullptr;
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !CheckCall(b, "invokeDefault", npp, obj, nullptr)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj))
      return Answer(b, p->CallSelf(Values(args, argCount)), result);
    return obj->_class->invokeDefault && obj->_class->invokeDefault(obj, args, argCount, result);
  }
  static bool Evaluate(NPP npp, NPObject* obj, NPString* script, NPVariant* result) {
    std::string text = script && script->UTF8Characters
                           ? std::string(script->UTF8Characters, script->UTF8Length)
                           : std::string();
    B* b = Active();
    b = b ? Enter(NpnFunc::evaluate, b->Describe(obj) + " " + text) : nullptr;
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !CheckCall(b, "evaluate", npp, obj, nullptr)) return false;
    return b->InstanceOf(npp)->Page().RunScript(text);
  }
  static bool GetProperty(NPP npp, NPObject* obj, NPIdentifier name, NPVariant* result) {
    B* b = Active();
    b = b ? Enter(NpnFunc::getproperty, b->Describe(obj) + "." + Name(name)) : nullptr;
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !CheckCall(b, "getproperty", npp, obj, &name)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj))
      return Answer(b, p->Get(IdentifierName(name)), result);
    return obj->_class->getProperty && obj->_class->getProperty(obj, name, result);
  }
  static bool SetProperty(NPP npp, NPObject* obj, NPIdentifier name, const NPVariant* value) {
    B* b = Active();
    b = b ? Enter(NpnFunc::setproperty, b->Describe(obj) + "." + Name(name) + " = " +
                                            (value ? CValue::FromVariant(*value).Describe() : "?"))
          : nullptr;
    if (!b || !value || !CheckCall(b, "setproperty", npp, obj, &name)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj))
      return p->Set(IdentifierName(name), CValue::FromVariant(*value));
    return obj->_class->setProperty && obj->_class->setProperty(obj, name, value);
  }
  static bool RemoveProperty(NPP npp, NPObject* obj, NPIdentifier name) {
    B* b = Active();
    b = b ? Enter(NpnFunc::removeproperty, b->Describe(obj) + "." + Name(name)) : nullptr;
    if (!b || !CheckCall(b, "removeproperty", npp, obj, &name)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj)) {
      p->Remove(IdentifierName(name));
      return true;
    }
    return obj->_class->removeProperty && obj->_class->removeProperty(obj, name);
  }
  static bool HasProperty(NPP npp, NPObject* obj, NPIdentifier name) {
    B* b = Active();
    b = b ? Enter(NpnFunc::hasproperty, b->Describe(obj) + "." + Name(name)) : nullptr;
    if (!b || !CheckCall(b, "hasproperty", npp, obj, &name)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj)) return p->HasProperty(IdentifierName(name));
    return obj->_class->hasProperty && obj->_class->hasProperty(obj, name);
  }
  static bool HasMethod(NPP npp, NPObject* obj, NPIdentifier name) {
    B* b = Active();
    b = b ? Enter(NpnFunc::hasmethod, b->Describe(obj) + "." + Name(name)) : nullptr;
    if (!b || !CheckCall(b, "hasmethod", npp, obj, &name)) return false;
    if (CScriptObject* p = CScriptObject::FromNp(obj)) return p->HasMethod(IdentifierName(name));
    return obj->_class->hasMethod && obj->_class->hasMethod(obj, name);
  }
  static void ReleaseVariantValue(NPVariant* variant) {
    B* b = Enter(NpnFunc::releasevariantvalue,
                 variant ? CValue::FromVariant(*variant).Describe() : "null");
    if (!b || !variant) return;
    if (variant->type == NPVariantType_String) {
      if (variant->value.stringValue.UTF8Characters)
        b->FreeBlock(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters),
                     "releasevariantvalue");
    } else if (variant->type == NPVariantType_Object) {
      if (variant->value.objectValue) b->ReleaseForPlugin(variant->value.objectValue);
    }
    VOID_TO_NPVARIANT(*variant);
  }
  static void SetException(NPObject*, const NPUTF8* message) {
    B* b = Enter(NpnFunc::setexception, message ? message : "");
    if (!b) return;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_exceptions.push_back(message ? message : "");
  }
  static void PushPopupsEnabledState(NPP, NPBool enabled) {
    B* b = Enter(NpnFunc::pushpopupsenabledstate, enabled ? "true" : "false");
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
    B* b = Active();
    b = b ? Enter(NpnFunc::enumerate, b->Describe(obj)) : nullptr;
    if (!b || !ids || !count || !CheckCall(b, "enumerate", npp, obj, nullptr)) return false;
    CScriptObject* p = CScriptObject::FromNp(obj);
    if (!p)
      return NP_CLASS_STRUCT_VERSION_HAS_ENUM(obj->_class) && obj->_class->enumerate &&
             obj->_class->enumerate(obj, ids, count);
    const std::vector<std::string> names = p->MemberNames();
    *count = static_cast<uint32_t>(names.size());
    *ids = static_cast<NPIdentifier*>(b->AllocBlock(
        static_cast<uint32_t>(sizeof(NPIdentifier) * (names.empty() ? 1 : names.size()))));
    if (!*ids) return false;
    for (size_t i = 0; i < names.size(); ++i) (*ids)[i] = StringIdentifier(names[i]);
    return true;
  }
  static void PluginThreadAsyncCall(NPP npp, void (*func)(void*), void* userData) {
    B* b = Enter(NpnFunc::pluginthreadasynccall);
    if (!b || !func || !b->IsLiveInstance(npp)) return;
    std::lock_guard<std::recursive_mutex> lock(b->m_mutex);
    b->m_asyncCalls.push_back({npp, func, userData});
    b->m_asyncCv.notify_all();
  }
  static bool Construct(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                        NPVariant* result) {
    B* b = Active();
    b = b ? Enter(NpnFunc::construct, b->Describe(obj) + "(" + DescribeArgs(args, argCount) + ")")
          : nullptr;
    if (result) VOID_TO_NPVARIANT(*result);
    if (!b || !CheckCall(b, "construct", npp, obj, nullptr)) return false;
    if (CScriptObject::FromNp(obj)) return false;  // page objects are no constructors
    return NP_CLASS_STRUCT_VERSION_HAS_CTOR(obj->_class) && obj->_class->construct &&
           obj->_class->construct(obj, args, argCount, result);
  }
  static NPError GetValueForURL(NPP npp, NPNURLVariable variable, const char* url, char** value,
                                uint32_t* len) {
    B* b = Enter(NpnFunc::getvalueforurl,
                 std::to_string(static_cast<int>(variable)) + " " + (url ? url : ""));
    if (!b) return NPERR_GENERIC_ERROR;
    CPluginInstance* instance = b->InstanceOf(npp);
    if (!instance || !url || !value || !len) return NPERR_INVALID_PARAM;
    std::string text;
    if (variable == NPNURLVCookie)
      text = instance->Page().Cookie();
    else if (variable == NPNURLVProxy)
      text = "DIRECT";
    else
      return NPERR_INVALID_PARAM;
    *value = static_cast<char*>(b->AllocBlock(static_cast<uint32_t>(text.size() + 1)));
    if (!*value) return NPERR_OUT_OF_MEMORY_ERROR;
    memcpy(*value, text.c_str(), text.size() + 1);
    *len = static_cast<uint32_t>(text.size());
    return NPERR_NO_ERROR;
  }
  static NPError SetValueForURL(NPP npp, NPNURLVariable variable, const char* url,
                                const char* value, uint32_t len) {
    B* b = Enter(NpnFunc::setvalueforurl,
                 std::to_string(static_cast<int>(variable)) + " " + (url ? url : ""));
    if (!b) return NPERR_GENERIC_ERROR;
    CPluginInstance* instance = b->InstanceOf(npp);
    if (!instance || !url || !value || variable != NPNURLVCookie) return NPERR_INVALID_PARAM;
    instance->Page().SetCookie(std::string(value, len));
    return NPERR_NO_ERROR;
  }
  static NPError GetAuthenticationInfo(NPP, const char*, const char*, int32_t, const char*,
                                       const char*, char**, uint32_t*, char**, uint32_t*) {
    Enter(NpnFunc::getauthenticationinfo);
    return NPERR_GENERIC_ERROR;  // the scripted browser stores no credentials
  }

  static void Fill(NPNetscapeFuncs& f) {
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
};

// --- The browser ---------------------------------------------------------------------------

CScriptedBrowser::CScriptedBrowser()
    : m_mainThread(std::this_thread::get_id()),
      m_nVersion(27),
      m_nTableSize(sizeof(NPNetscapeFuncs)),
      m_strUserAgent(UserAgent::kFirefox36) {
  CScriptedBrowser* expected = nullptr;
  if (!g_pActive.compare_exchange_strong(expected, this))
    ADD_FAILURE() << "only one scripted browser may exist at a time";
  OpenPage("http://localhost/");
}

CScriptedBrowser::~CScriptedBrowser() {
  for (auto& instance : m_instances)
    if (instance->IsAlive()) instance->Destroy();
  if (m_bPluginReady || m_hPluginLibrary) ShutdownPlugin();
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& [pObject, npp] : m_kept) ReleaseByBrowser(pObject);
    m_kept.clear();
  }
  CheckClean();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (auto& [p, block] : m_blocks) free(p);
  m_blocks.clear();
  CScriptedBrowser* expected = this;
  g_pActive.compare_exchange_strong(expected, nullptr);
}

CScriptedBrowser* CScriptedBrowser::Active() { return g_pActive.load(); }

void CScriptedBrowser::CheckClean() {
  std::vector<std::string> leaks = Leaks();
  std::vector<std::string> errors = Errors();
  std::string text;
  for (const std::string& e : errors) text += "\n  error: " + e;
  for (const std::string& l : leaks) text += "\n  leak: " + l;
  if (!text.empty()) ADD_FAILURE() << "the scripted browser saw misuse by the plug-in:" << text;
}

// --- Table --------------------------------------------------------------------------------

NPNetscapeFuncs* CScriptedBrowser::Table() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_tables.empty() && m_bTableCurrent)
    return reinterpret_cast<NPNetscapeFuncs*>(m_tables.back().get());
  NPNetscapeFuncs full{};
  CImpl::Fill(full);
  auto** entries = reinterpret_cast<void (**)()>(&full.geturl);
  for (int i = 1; i <= kNpnFuncCount; ++i)
    if (m_funcs[i].bRemoved) entries[i - 1] = nullptr;
  full.size = static_cast<uint16_t>(m_nTableSize);
  full.version = m_nVersion;
  // A block of exactly the declared size: reading beyond it is caught by the sanitizers.
  const size_t bytes = std::max<size_t>(m_nTableSize, 1);
  std::unique_ptr<unsigned char[]> block(new unsigned char[bytes]);
  memcpy(block.get(), &full, std::min(bytes, sizeof(full)));
  for (size_t at = sizeof(full); at + sizeof(void (*)()) <= bytes; at += sizeof(void (*)())) {
    void (*unknown)() = UnknownTableEntry;
    memcpy(block.get() + at, &unknown, sizeof(unknown));
  }
  m_tables.push_back(std::move(block));
  m_bTableCurrent = true;
  return reinterpret_cast<NPNetscapeFuncs*>(m_tables.back().get());
}

const NPNetscapeFuncs& CScriptedBrowser::AllFunctions() const {
  static const NPNetscapeFuncs s_all = [] {
    NPNetscapeFuncs all{};
    CImpl::Fill(all);
    all.size = sizeof(all);
    all.version = 27;
    return all;
  }();
  return s_all;
}

CScriptedBrowser& CScriptedBrowser::SetVersion(uint16_t version) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_nVersion = version;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::SetTableSize(size_t bytes) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_nTableSize = bytes;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Remove(NpnFunc func) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_funcs[static_cast<int>(func)].bRemoved = true;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Restore(NpnFunc func) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_funcs[static_cast<int>(func)].bRemoved = false;
  m_bTableCurrent = false;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Fail(NpnFunc func, int after, int times) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CFuncState& f = m_funcs[static_cast<int>(func)];
  f.nFailAfter = f.nCalls + after;
  f.nFailTimes = times;
  return *this;
}

CScriptedBrowser& CScriptedBrowser::Heal(NpnFunc func) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_funcs[static_cast<int>(func)].nFailTimes = 0;
  return *this;
}

bool CScriptedBrowser::Enter(NpnFunc func, const std::string& detail) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CFuncState& f = m_funcs[static_cast<int>(func)];
  ++f.nCalls;
  if (std::this_thread::get_id() != m_mainThread) ++f.nOffMain;
  if (m_trace.size() < 1000000)
    m_trace.push_back(detail.empty() ? std::string(NpnFuncName(func))
                                     : std::string(NpnFuncName(func)) + " " + detail);
  if (f.nFailTimes == 0 || f.nCalls <= f.nFailAfter) return false;
  if (f.nFailTimes > 0 && f.nCalls > f.nFailAfter + f.nFailTimes) return false;
  return true;
}

int CScriptedBrowser::Calls(NpnFunc func) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_funcs[static_cast<int>(func)].nCalls;
}

int CScriptedBrowser::TotalCalls() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  int total = 0;
  for (int i = 1; i <= kNpnFuncCount; ++i) total += m_funcs[i].nCalls;
  return total;
}

int CScriptedBrowser::OffMainThreadCalls(NpnFunc func) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_funcs[static_cast<int>(func)].nOffMain;
}

std::vector<std::string> CScriptedBrowser::Trace() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_trace;
}

void CScriptedBrowser::ResetCounts() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (CFuncState& f : m_funcs) {
    f.nFailAfter -= f.nCalls;
    f.nCalls = f.nOffMain = 0;
  }
  m_trace.clear();
}

// --- Browser state --------------------------------------------------------------------------

CScriptedBrowser& CScriptedBrowser::SetUserAgent(const std::string& userAgent) {
  m_strUserAgent = userAgent;
  return *this;
}

CPage& CScriptedBrowser::OpenPage(const std::string& url) {
  m_pages.push_back(std::make_unique<CPage>(*this, url, nullptr));
  m_pPage = m_pages.back().get();
  return *m_pPage;
}

CPage& CScriptedBrowser::Page() { return *m_pPage; }

CPluginInstance* CScriptedBrowser::InstanceOf(NPP npp) const {
  if (!npp) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& instance : m_instances)
    if (instance->IsAlive() && &instance->m_npp == npp) return instance.get();
  return nullptr;
}

bool CScriptedBrowser::IsLiveInstance(NPP npp) const { return InstanceOf(npp) != nullptr; }

bool CScriptedBrowser::IsStream(NPStream* stream) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& s : m_streams)
    if (s.get() == stream) return true;
  return false;
}

NPError CScriptedBrowser::RequestUrl(NPP npp, const char* method, const char* url,
                                     const char* target) {
  CPluginInstance* instance = InstanceOf(npp);
  if (!instance) {
    if (npp) AddError("a URL request with an instance that is not alive");
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  if (!url) return NPERR_INVALID_URL;
  const std::string address = url;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (address.rfind("javascript:", 0) == 0) {
    m_pendingScripts.emplace_back(&instance->Page(), address);
  } else {
    m_urlRequests.push_back(std::string(method) + " " + address + (target ? " " : "") +
                            (target ? target : ""));
  }
  return NPERR_NO_ERROR;
}

CScriptedBrowser& CScriptedBrowser::SetDelayedDestroy(bool bDelay) {
  m_bDelayDestroy = bDelay;
  return *this;
}

void CScriptedBrowser::RunPendingDestroys() {
  while (!m_pendingDestroys.empty()) {
    CPluginInstance* instance = m_pendingDestroys.front();
    m_pendingDestroys.erase(m_pendingDestroys.begin());
    instance->m_bDestroyPending = false;
    instance->Destroy();
  }
}

void CScriptedBrowser::RunPendingScripts() {
  for (;;) {
    std::pair<CPage*, std::string> script;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_pendingScripts.empty()) return;
      script = m_pendingScripts.front();
      m_pendingScripts.erase(m_pendingScripts.begin());
    }
    script.first->RunScript(script.second);
  }
}

// --- Objects and blocks -------------------------------------------------------------------

NPIdentifier CScriptedBrowser::Identifier(const std::string& name) {
  return StringIdentifier(name);
}

std::string CScriptedBrowser::Describe(NPObject* pObject) const {
  if (!pObject) return "null";
  if (CScriptObject* p = CScriptObject::FromNp(pObject)) return p->Label();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_pluginObjects.find(pObject);
  return it == m_pluginObjects.end() ? "<dead object>"
                                     : "plugin-object#" + std::to_string(it->second.nSerial);
}

void* CScriptedBrowser::AllocBlock(uint32_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_blocks[p] = CBlock{size, ++m_nSerial};
  return p;
}

bool CScriptedBrowser::FreeBlock(void* p, const char* what) {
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

void CScriptedBrowser::RetainForPlugin(NPObject* pObject) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (CScriptObject* p = CScriptObject::FromNp(pObject)) {
    ++p->m_nPluginRefs;
    ++p->referenceCount;
    return;
  }
  auto it = m_pluginObjects.find(pObject);
  if (it == m_pluginObjects.end()) {
    AddError("retain of an object that is not alive");
    return;
  }
  ++it->second.nPluginRefs;
  ++pObject->referenceCount;
}

void CScriptedBrowser::ReleaseForPlugin(NPObject* pObject) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  if (CScriptObject* p = CScriptObject::FromNp(pObject)) {
    if (p->m_nPluginRefs == 0) {
      AddError("over-release of " + p->Label());
      return;
    }
    --p->m_nPluginRefs;
    --p->referenceCount;
    return;
  }
  auto it = m_pluginObjects.find(pObject);
  if (it == m_pluginObjects.end()) {
    AddError("release of an object that is not alive");
    return;
  }
  if (it->second.nPluginRefs == 0) {
    AddError("over-release of " + Describe(pObject));
    return;
  }
  --it->second.nPluginRefs;
  if (--pObject->referenceCount == 0) {
    m_pluginObjects.erase(it);
    lock.unlock();
    Deallocate(pObject);
  }
}

void CScriptedBrowser::TransferToBrowser(NPObject* pObject) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (CScriptObject* p = CScriptObject::FromNp(pObject)) {
    if (p->m_nPluginRefs == 0) {
      AddError("the plug-in handed over " + p->Label() + " without a reference");
      ++p->referenceCount;
    } else {
      --p->m_nPluginRefs;
    }
    ++p->m_nBrowserRefs;
    return;
  }
  auto it = m_pluginObjects.find(pObject);
  if (it == m_pluginObjects.end()) {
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

void CScriptedBrowser::ReleaseByBrowser(NPObject* pObject) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  if (CScriptObject* p = CScriptObject::FromNp(pObject)) {
    --p->m_nBrowserRefs;
    --p->referenceCount;
    return;
  }
  auto it = m_pluginObjects.find(pObject);
  if (it == m_pluginObjects.end()) return;
  --it->second.nBrowserRefs;
  if (--pObject->referenceCount == 0) {
    m_pluginObjects.erase(it);
    lock.unlock();
    Deallocate(pObject);
  }
}

void CScriptedBrowser::Keep(NPObject* pObject) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_pluginObjects.find(pObject);
  if (it == m_pluginObjects.end()) {
    AddError("the page was given an object that is not alive");
    return;
  }
  ++it->second.nBrowserRefs;
  ++pObject->referenceCount;
  m_kept.emplace_back(pObject, it->second.npp);
}

void CScriptedBrowser::Deallocate(NPObject* pObject) {
  if (pObject->_class && pObject->_class->deallocate)
    pObject->_class->deallocate(pObject);
  else
    free(pObject);
}

void CScriptedBrowser::ReleaseInstanceObjects(NPP npp) {
  std::vector<NPObject*> release;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end();) {
      if (it->second == npp) {
        release.push_back(it->first);
        it = m_kept.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (NPObject* p : release) ReleaseByBrowser(p);
  // What is still alive of the instance is invalidated, as browsers do.
  std::vector<NPObject*> alive;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& [p, info] : m_pluginObjects)
      if (info.npp == npp) alive.push_back(p);
  }
  for (NPObject* p : alive)
    if (p->_class && p->_class->invalidate) p->_class->invalidate(p);
}

void CScriptedBrowser::ToPluginVariant(const CValue& value, NPVariant* pVariant) {
  switch (value.Type()) {
    case CValue::eNull:
      NULL_TO_NPVARIANT(*pVariant);
      break;
    case CValue::eBool:
      BOOLEAN_TO_NPVARIANT(value.Bool(), *pVariant);
      break;
    case CValue::eInt32:
      INT32_TO_NPVARIANT(value.Int(), *pVariant);
      break;
    case CValue::eDouble:
      DOUBLE_TO_NPVARIANT(value.Double(), *pVariant);
      break;
    case CValue::eString: {
      const std::string& s = value.String();
      char* p = static_cast<char*>(AllocBlock(static_cast<uint32_t>(s.size())));
      if (!p) {
        VOID_TO_NPVARIANT(*pVariant);
        break;
      }
      memcpy(p, s.data(), s.size());
      STRINGN_TO_NPVARIANT(p, s.size(), *pVariant);
      break;
    }
    case CValue::eObject:
      RetainForPlugin(value.Object());
      OBJECT_TO_NPVARIANT(value.Object(), *pVariant);
      break;
    default:
      VOID_TO_NPVARIANT(*pVariant);
  }
}

void CScriptedBrowser::ToBrowserVariant(const CValue& value, NPVariant* pVariant,
                                        std::string& storage) {
  if (value.IsString()) {
    storage = value.String();
    STRINGN_TO_NPVARIANT(storage.data(), storage.size(), *pVariant);
  } else if (value.IsObject()) {
    OBJECT_TO_NPVARIANT(value.Object(), *pVariant);
  } else {
    ToPluginVariant(value, pVariant);
  }
}

void CScriptedBrowser::ReleaseResult(NPVariant* pVariant) {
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

void CScriptedBrowser::AddError(const std::string& error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_errors.push_back(error);
}

std::vector<std::string> CScriptedBrowser::Errors() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_errors;
}

std::vector<std::string> CScriptedBrowser::TakeErrors() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> errors;
  errors.swap(m_errors);
  return errors;
}

std::vector<std::string> CScriptedBrowser::Leaks() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> leaks;
  for (const auto& p : m_pageObjects)
    if (p->m_nPluginRefs > p->m_nForgiven)
      leaks.push_back("the plug-in holds " + std::to_string(p->m_nPluginRefs - p->m_nForgiven) +
                      " reference(s) to " + p->Label());
  for (const auto& [pObject, info] : m_pluginObjects)
    if (info.nPluginRefs > 0 && !m_forgivenObjects.count(pObject))
      leaks.push_back("plugin-object#" + std::to_string(info.nSerial) + " is alive with " +
                      std::to_string(info.nPluginRefs) + " plug-in reference(s)");
  for (const auto& [p, block] : m_blocks)
    if (!block.bForgiven)
      leaks.push_back("NPN_MemAlloc block #" + std::to_string(block.nSerial) + " of " +
                      std::to_string(block.nSize) + " byte(s) is not freed");
  return leaks;
}

void CScriptedBrowser::ForgiveLeaks() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& p : m_pageObjects) p->m_nForgiven = p->m_nPluginRefs;
  for (const auto& [pObject, info] : m_pluginObjects) m_forgivenObjects.insert(pObject);
  for (auto& [p, block] : m_blocks) block.bForgiven = true;
}

size_t CScriptedBrowser::LiveBlocks() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_blocks.size();
}

uint32_t CScriptedBrowser::ReferenceCount(NPObject* pObject) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (CScriptObject::FromNp(pObject) || m_pluginObjects.count(pObject))
    return pObject->referenceCount;
  return 0;
}

// --- Plug-in library (loading: PluginLibrary.cpp) ------------------------------------------

NPError CScriptedBrowser::AttachPlugin(NP_GetEntryPointsFunc getEntryPoints,
                                       NP_InitializeFunc initialize, NP_ShutdownFunc shutdown) {
  if (m_bPluginReady) return NPERR_GENERIC_ERROR;
  m_pluginFuncs = NPPluginFuncs{};
  m_pluginFuncs.size = sizeof(NPPluginFuncs);
  NPError result = getEntryPoints(&m_pluginFuncs);
  if (result == NPERR_NO_ERROR) {
    result = initialize(Table());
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

NPError CScriptedBrowser::ShutdownPlugin() {
  for (auto& instance : m_instances)
    if (instance->IsAlive() && instance->Element()) instance->Destroy();
  NPError result = NPERR_NO_ERROR;
  if (m_bPluginReady && m_pfnShutdown) result = m_pfnShutdown();
  m_bPluginReady = false;
  m_pfnShutdown = nullptr;
  m_pluginFuncs = NPPluginFuncs{};
  if (m_hPluginLibrary) {
    // Objects of the library that are still alive can no longer be deallocated.
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      for (auto& [pObject, info] : m_pluginObjects)
        if (info.nPluginRefs == 0 && info.nBrowserRefs > 0)
          AddError(Describe(pObject) + " is alive when its library unloads");
    }
    m_pfnUnloadLibrary(m_hPluginLibrary);
    m_hPluginLibrary = nullptr;
  }
  return result;
}

// --- Main-thread queue ------------------------------------------------------------------

int CScriptedBrowser::RunAsyncCalls() {
  if (std::this_thread::get_id() != m_mainThread) {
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
    if (!IsLiveInstance(call.npp)) continue;  // dropped with its instance
    CallPlugin([&] {
      call.func(call.userData);
      return 0;
    });
    ++run;
  }
  return run;
}

int CScriptedBrowser::PendingAsyncCalls() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<int>(m_asyncCalls.size());
}

// --- Instances ----------------------------------------------------------------------------

CPluginInstance::CPluginInstance(CScriptedBrowser& browser, CPage& page, CElement* pElement)
    : m_browser(browser), m_page(page), m_pElement(pElement) {
  m_npp.ndata = this;
}

CPluginInstance::~CPluginInstance() = default;

NPError CPluginInstance::SetWindow(void* hWnd, uint32_t width, uint32_t height) {
  if (!m_bAlive || !m_browser.m_pluginFuncs.setwindow) return NPERR_INVALID_INSTANCE_ERROR;
  m_window = NPWindow{};
  m_window.window = hWnd;
  m_window.width = width;
  m_window.height = height;
  m_window.clipRect.right = static_cast<uint16_t>(width);
  m_window.clipRect.bottom = static_cast<uint16_t>(height);
  m_window.type = NPWindowTypeWindow;
  return m_browser.CallPlugin([&] { return m_browser.m_pluginFuncs.setwindow(&m_npp, &m_window); });
}

NPError CPluginInstance::GetValue(NPPVariable variable, void* value) {
  if (!m_bAlive || !m_browser.m_pluginFuncs.getvalue) return NPERR_INVALID_INSTANCE_ERROR;
  return m_browser.CallPlugin(
      [&] { return m_browser.m_pluginFuncs.getvalue(&m_npp, variable, value); });
}

NPObject* CPluginInstance::ScriptableObject() {
  if (m_pScriptable || !m_bAlive) return m_pScriptable;
  NPObject* pObject = nullptr;
  if (GetValue(NPPVpluginScriptableNPObject, &pObject) != NPERR_NO_ERROR || !pObject)
    return nullptr;
  m_browser.TransferToBrowser(pObject);  // the answer carries the browser's reference
  m_pScriptable = pObject;
  return pObject;
}

CValue CPluginInstance::Invoke(const std::string& method, const CValues& args) {
  NPObject* pObject = ScriptableObject();
  if (!pObject || !pObject->_class) return CValue::ScriptError();
  NPIdentifier id = m_browser.Identifier(method);
  if (pObject->_class->hasMethod && !pObject->_class->hasMethod(pObject, id))
    return CValue::ScriptError();
  std::vector<NPVariant> variants(args.size());
  std::vector<std::string> storage(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    m_browser.ToBrowserVariant(args[i], &variants[i], storage[i]);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  const bool ok = pObject->_class->invoke && m_browser.CallPlugin([&] {
    return pObject->_class->invoke(pObject, id, variants.data(),
                                   static_cast<uint32_t>(variants.size()), &result);
  });
  CValue value = ok ? CValue::FromVariant(result) : CValue::ScriptError();
  if (ok) m_browser.ReleaseResult(&result);
  return value;
}

CValue CPluginInstance::InvokeDefault(const CValues& args) {
  NPObject* pObject = ScriptableObject();
  if (!pObject || !pObject->_class || !pObject->_class->invokeDefault) return CValue::ScriptError();
  std::vector<NPVariant> variants(args.size());
  std::vector<std::string> storage(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    m_browser.ToBrowserVariant(args[i], &variants[i], storage[i]);
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  const bool ok = m_browser.CallPlugin([&] {
    return pObject->_class->invokeDefault(pObject, variants.data(),
                                          static_cast<uint32_t>(variants.size()), &result);
  });
  CValue value = ok ? CValue::FromVariant(result) : CValue::ScriptError();
  if (ok) m_browser.ReleaseResult(&result);
  return value;
}

CValue CPluginInstance::GetProperty(const std::string& name) {
  NPObject* pObject = ScriptableObject();
  if (!pObject || !pObject->_class) return CValue::ScriptError();
  NPIdentifier id = m_browser.Identifier(name);
  if (pObject->_class->hasProperty && !pObject->_class->hasProperty(pObject, id)) return CValue();
  NPVariant result;
  VOID_TO_NPVARIANT(result);
  const bool ok = pObject->_class->getProperty && m_browser.CallPlugin([&] {
    return pObject->_class->getProperty(pObject, id, &result);
  });
  CValue value = ok ? CValue::FromVariant(result) : CValue::ScriptError();
  if (ok) m_browser.ReleaseResult(&result);
  return value;
}

NPError CPluginInstance::Destroy() {
  if (!m_bAlive) return NPERR_INVALID_INSTANCE_ERROR;
  if (m_browser.m_bDelayDestroy && m_browser.InPluginCall()) {
    if (!m_bDestroyPending) m_browser.m_pendingDestroys.push_back(this);
    m_bDestroyPending = true;
    return NPERR_NO_ERROR;
  }
  NPError result = NPERR_NO_ERROR;
  if (m_browser.m_pluginFuncs.destroy && m_pElement) {
    NPSavedData* saved = nullptr;
    result = m_browser.CallPlugin([&] { return m_browser.m_pluginFuncs.destroy(&m_npp, &saved); });
    if (saved) {  // the plug-in's saved data is the browser's to free
      if (saved->buf) m_browser.FreeBlock(saved->buf, "saved data");
      m_browser.FreeBlock(saved, "saved data");
    }
  }
  if (m_pScriptable) {
    m_browser.ReleaseByBrowser(m_pScriptable);
    m_pScriptable = nullptr;
  }
  m_browser.ReleaseInstanceObjects(&m_npp);
  std::lock_guard<std::recursive_mutex> lock(m_browser.m_mutex);
  m_bAlive = false;
  return result;
}
