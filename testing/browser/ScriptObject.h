// Page objects of the scripted browser: scripting objects whose members a test can define,
// remove or make fail.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "testing/browser/ScriptValue.h"

class CScriptedBrowser;

class CScriptObject : public NPObject {
 public:
  using Getter = std::function<CValue()>;
  using Setter = std::function<void(const CValue&)>;
  using Method = std::function<CValue(const CValues& args)>;

  CScriptObject(CScriptedBrowser& browser, std::string strLabel);
  CScriptObject(const CScriptObject&) = delete;
  CScriptObject& operator=(const CScriptObject&) = delete;
  virtual ~CScriptObject();

  CScriptedBrowser& Browser() const { return m_browser; }
  const std::string& Label() const { return m_strLabel; }
  NPObject* Np() { return this; }

  // Members. A plain property holds a value that script may overwrite; a property with a
  // getter is computed (read-only without a setter); a method is called with its arguments.
  CScriptObject& Define(const std::string& name, CValue value);
  CScriptObject& DefineProperty(const std::string& name, Getter get, Setter set = nullptr);
  CScriptObject& DefineMethod(const std::string& name, Method call);
  // The member is absent: NPN_HasProperty/NPN_HasMethod answer false and access fails.
  CScriptObject& Remove(const std::string& name);
  // The member is present, but every read, write or call of it fails.
  CScriptObject& Fail(const std::string& name);
  // Undoes Fail.
  CScriptObject& Heal(const std::string& name);

  bool HasProperty(const std::string& name) const;
  bool HasMethod(const std::string& name) const;

  // Script access, as the page's own script would make it (no browser-function accounting).
  // A failed read gives CValue::ScriptError().
  CValue Get(const std::string& name);
  bool Set(const std::string& name, const CValue& value);
  CValue Call(const std::string& name, const CValues& args = {});
  // Calling the object itself (functions, listeners).
  virtual CValue CallSelf(const CValues& args);
  // Names of the members, for NPN_Enumerate.
  std::vector<std::string> MemberNames() const;

  // References the plug-in holds on this object right now.
  int PluginReferences() const;

  // Recognises page objects among scripting objects.
  static CScriptObject* FromNp(NPObject* pObject);

 protected:
  // Members that no table holds (indexes of a collection); true when name is one.
  virtual bool DynamicGet(const std::string& name, CValue& value);
  void SetLabel(std::string strLabel) { m_strLabel = std::move(strLabel); }

 private:
  struct CMember {
    bool bMethod = false;
    bool bFails = false;
    Getter get;
    Setter set;
    Method call;
  };
  const CMember* Find(const std::string& name) const;

  CScriptedBrowser& m_browser;
  std::string m_strLabel;
  std::map<std::string, CMember> m_members;
};
