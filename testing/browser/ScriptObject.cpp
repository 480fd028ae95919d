#include "testing/browser/ScriptObject.h"

#include <memory>

#include "testing/browser/ScriptedBrowser.h"

namespace {

std::string NameOf(NPIdentifier id);

// The class of every page object: its callbacks serve a plug-in that calls them directly.
bool PageHasMethod(NPObject* o, NPIdentifier name) {
  return CScriptObject::FromNp(o)->HasMethod(NameOf(name));
}
bool PageHasProperty(NPObject* o, NPIdentifier name) {
  return CScriptObject::FromNp(o)->HasProperty(NameOf(name));
}
bool PageInvoke(NPObject* o, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                NPVariant* result) {
  CScriptObject* p = CScriptObject::FromNp(o);
  CValues values;
  for (uint32_t i = 0; i < argCount; ++i) values.push_back(CValue::FromVariant(args[i]));
  CValue v = p->Call(NameOf(name), values);
  if (v.IsScriptError()) return false;
  p->Browser().ToPluginVariant(v, result);
  return true;
}
bool PageInvokeDefault(NPObject* o, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  CScriptObject* p = CScriptObject::FromNp(o);
  CValues values;
  for (uint32_t i = 0; i < argCount; ++i) values.push_back(CValue::FromVariant(args[i]));
  CValue v = p->CallSelf(values);
  if (v.IsScriptError()) return false;
  p->Browser().ToPluginVariant(v, result);
  return true;
}
bool PageGetProperty(NPObject* o, NPIdentifier name, NPVariant* result) {
  CScriptObject* p = CScriptObject::FromNp(o);
  CValue v = p->Get(NameOf(name));
  if (v.IsScriptError()) return false;
  p->Browser().ToPluginVariant(v, result);
  return true;
}
bool PageSetProperty(NPObject* o, NPIdentifier name, const NPVariant* value) {
  return CScriptObject::FromNp(o)->Set(NameOf(name), CValue::FromVariant(*value));
}
bool PageRemoveProperty(NPObject* o, NPIdentifier name) {
  CScriptObject::FromNp(o)->Remove(NameOf(name));
  return true;
}
void PageNothing(NPObject*) {}

NPClass g_pageClass = {NP_CLASS_STRUCT_VERSION,
                       nullptr,
                       PageNothing,
                       PageNothing,
                       PageHasMethod,
                       PageInvoke,
                       PageInvokeDefault,
                       PageHasProperty,
                       PageGetProperty,
                       PageSetProperty,
                       PageRemoveProperty,
                       nullptr,
                       nullptr};

std::string NameOf(NPIdentifier id) { return IdentifierName(id); }

// What reading a method as a property gives: a callable function object.
class CFunctionObject : public CScriptObject {
 public:
  CFunctionObject(CScriptObject& owner, const std::string& name)
      : CScriptObject(owner.Browser(), owner.Label() + "." + name), m_owner(owner), m_name(name) {}
  CValue CallSelf(const CValues& args) override { return m_owner.Call(m_name, args); }

 private:
  CScriptObject& m_owner;
  std::string m_name;
};

}  // namespace

CScriptObject::CScriptObject(CScriptedBrowser& browser, std::string strLabel)
    : m_browser(browser), m_strLabel(std::move(strLabel)) {
  _class = &g_pageClass;
  referenceCount = 1;  // the page's own
}

CScriptObject::~CScriptObject() = default;

CScriptObject* CScriptObject::FromNp(NPObject* pObject) {
  return pObject && pObject->_class == &g_pageClass ? static_cast<CScriptObject*>(pObject)
                                                    : nullptr;
}

CScriptObject& CScriptObject::Define(const std::string& name, CValue value) {
  auto pValue = std::make_shared<CValue>(std::move(value));
  return DefineProperty(
      name, [pValue] { return *pValue; }, [pValue](const CValue& v) { *pValue = v; });
}

CScriptObject& CScriptObject::DefineProperty(const std::string& name, Getter get, Setter set) {
  CMember& m = m_members[name];
  m = CMember();
  m.get = std::move(get);
  m.set = std::move(set);
  return *this;
}

CScriptObject& CScriptObject::DefineMethod(const std::string& name, Method call) {
  CMember& m = m_members[name];
  m = CMember();
  m.bMethod = true;
  m.call = std::move(call);
  return *this;
}

CScriptObject& CScriptObject::Remove(const std::string& name) {
  m_members.erase(name);
  return *this;
}

CScriptObject& CScriptObject::Fail(const std::string& name) {
  m_members[name].bFails = true;
  return *this;
}

CScriptObject& CScriptObject::Heal(const std::string& name) {
  auto it = m_members.find(name);
  if (it != m_members.end()) it->second.bFails = false;
  return *this;
}

const CScriptObject::CMember* CScriptObject::Find(const std::string& name) const {
  auto it = m_members.find(name);
  return it == m_members.end() ? nullptr : &it->second;
}

bool CScriptObject::DynamicGet(const std::string&, CValue&) { return false; }

bool CScriptObject::HasProperty(const std::string& name) const {
  CValue unused;
  return Find(name) != nullptr || const_cast<CScriptObject*>(this)->DynamicGet(name, unused);
}

bool CScriptObject::HasMethod(const std::string& name) const {
  const CMember* m = Find(name);
  return m && (m->bMethod || m->bFails);
}

CValue CScriptObject::Get(const std::string& name) {
  const CMember* m = Find(name);
  CValue dynamic;
  if (!m) return DynamicGet(name, dynamic) ? dynamic : CValue();
  if (m->bFails) return CValue::ScriptError();
  if (m->bMethod) return CValue(m_browser.Make<CFunctionObject>(*this, name));
  return m->get ? m->get() : CValue();
}

bool CScriptObject::Set(const std::string& name, const CValue& value) {
  const CMember* m = Find(name);
  if (m && m->bFails) return false;
  if (value.IsObject() && !value.PageObject()) m_browser.Keep(value.Object());
  if (!m || m->bMethod) {
    Define(name, value);
    return true;
  }
  if (m->set) {
    Setter set = m->set;  // the setter may redefine the member
    set(value);
  }
  return true;
}

CValue CScriptObject::Call(const std::string& name, const CValues& args) {
  const CMember* m = Find(name);
  if (!m || m->bFails) return CValue::ScriptError();
  if (m->bMethod) {
    Method call = m->call;
    return call(args);
  }
  CValue target = m->get ? m->get() : CValue();
  if (CScriptObject* p = target.PageObject()) return p->CallSelf(args);
  return CValue::ScriptError();
}

CValue CScriptObject::CallSelf(const CValues&) { return CValue::ScriptError(); }

std::vector<std::string> CScriptObject::MemberNames() const {
  std::vector<std::string> names;
  for (const auto& [name, member] : m_members) names.push_back(name);
  return names;
}

int CScriptObject::PluginReferences() const {
  return m_browser.Core().PluginReferences(const_cast<CScriptObject*>(this));
}
