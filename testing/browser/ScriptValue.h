// Script values of the scripted browser: what a page script sees, in C++.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "npapi/npruntime.h"

class CScriptObject;

// A script value. Objects are not owned: page objects live as long as their browser, and a
// plug-in object is kept alive by whoever handed it out.
class CValue {
 public:
  enum EType { eVoid, eNull, eBool, eInt32, eDouble, eString, eObject, eScriptError };

  CValue() = default;
  CValue(bool b) : m_eType(eBool), m_b(b) {}
  CValue(int n) : m_eType(eInt32), m_n(n) {}
  CValue(double d) : m_eType(eDouble), m_d(d) {}
  CValue(const char* psz) : m_eType(eString), m_str(psz ? psz : "") {}
  CValue(std::string str) : m_eType(eString), m_str(std::move(str)) {}
  CValue(NPObject* pObject) : m_eType(pObject ? eObject : eNull), m_pObject(pObject) {}
  CValue(CScriptObject& object);
  CValue(CScriptObject* pObject);

  static CValue Null() { return CValue(static_cast<NPObject*>(nullptr)); }
  // Returned by a method or getter to make the browser call fail, like a thrown exception.
  static CValue ScriptError() {
    CValue v;
    v.m_eType = eScriptError;
    return v;
  }
  // Reads a variant without taking anything from it.
  static CValue FromVariant(const NPVariant& variant);

  EType Type() const { return m_eType; }
  bool IsVoid() const { return m_eType == eVoid; }
  bool IsNull() const { return m_eType == eNull; }
  bool IsString() const { return m_eType == eString; }
  bool IsObject() const { return m_eType == eObject; }
  bool IsNumber() const { return m_eType == eInt32 || m_eType == eDouble; }
  bool IsScriptError() const { return m_eType == eScriptError; }

  bool Bool() const { return m_b; }
  int32_t Int() const { return m_n; }
  double Double() const { return m_d; }
  // Int32 or double (truncated toward zero); 0 for anything else.
  int32_t Number() const;
  const std::string& String() const { return m_str; }
  NPObject* Object() const { return m_pObject; }
  // The page object behind an object value, or null for a plug-in object.
  CScriptObject* PageObject() const;

  // Script-like truthiness and text, as a page would use them.
  bool Truthy() const;
  std::string ToText() const;
  // Short form for traces and failure messages: void, null, true, 7, 2.5, "abc", [input#user].
  std::string Describe() const;

  bool operator==(const CValue& other) const;
  bool operator!=(const CValue& other) const { return !(*this == other); }

 private:
  EType m_eType = eVoid;
  bool m_b = false;
  int32_t m_n = 0;
  double m_d = 0;
  std::string m_str;
  NPObject* m_pObject = nullptr;
};

using CValues = std::vector<CValue>;

// Lets gtest print values in failure messages.
void PrintTo(const CValue& value, std::ostream* os);
