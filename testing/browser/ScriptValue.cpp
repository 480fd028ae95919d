#include "testing/browser/ScriptValue.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "testing/browser/ScriptObject.h"

CValue::CValue(CScriptObject& object) : CValue(object.Np()) {}
CValue::CValue(CScriptObject* pObject) : CValue(pObject ? pObject->Np() : nullptr) {}

CValue CValue::FromVariant(const NPVariant& variant) {
  switch (variant.type) {
    case NPVariantType_Void:
      return CValue();
    case NPVariantType_Null:
      return Null();
    case NPVariantType_Bool:
      return CValue(static_cast<bool>(variant.value.boolValue));
    case NPVariantType_Int32:
      return CValue(static_cast<int>(variant.value.intValue));
    case NPVariantType_Double:
      return CValue(variant.value.doubleValue);
    case NPVariantType_String: {
      const NPString& s = variant.value.stringValue;
      return CValue(std::string(s.UTF8Characters ? s.UTF8Characters : "", s.UTF8Length));
    }
    case NPVariantType_Object:
      return CValue(variant.value.objectValue);
  }
  return ScriptError();
}

int32_t CValue::Number() const {
  if (m_eType == eInt32) return m_n;
  if (m_eType == eDouble && std::isfinite(m_d))
    return static_cast<int32_t>(static_cast<int64_t>(m_d));
  return 0;
}

CScriptObject* CValue::PageObject() const {
  return m_eType == eObject ? CScriptObject::FromNp(m_pObject) : nullptr;
}

bool CValue::Truthy() const {
  switch (m_eType) {
    case eBool:
      return m_b;
    case eInt32:
      return m_n != 0;
    case eDouble:
      return m_d != 0 && !std::isnan(m_d);
    case eString:
      return !m_str.empty();
    case eObject:
      return true;
    default:
      return false;
  }
}

std::string CValue::ToText() const {
  char buffer[64];
  switch (m_eType) {
    case eVoid:
      return "undefined";
    case eNull:
      return "null";
    case eBool:
      return m_b ? "true" : "false";
    case eInt32:
      return std::to_string(m_n);
    case eDouble:
      if (m_d == std::trunc(m_d) && std::fabs(m_d) < 1e15) return std::to_string(int64_t(m_d));
      snprintf(buffer, sizeof(buffer), "%.17g", m_d);
      return buffer;
    case eString:
      return m_str;
    case eObject:
      return "[object]";
    case eScriptError:
      return "[script error]";
  }
  return "";
}

std::string CValue::Describe() const {
  switch (m_eType) {
    case eVoid:
      return "void";
    case eString:
      return "\"" + m_str + "\"";
    case eObject: {
      CScriptObject* p = PageObject();
      return "[" + (p ? p->Label() : std::string("plug-in object")) + "]";
    }
    default:
      return ToText();
  }
}

bool CValue::operator==(const CValue& other) const {
  if (m_eType != other.m_eType) return false;
  switch (m_eType) {
    case eBool:
      return m_b == other.m_b;
    case eInt32:
      return m_n == other.m_n;
    case eDouble:
      return m_d == other.m_d;
    case eString:
      return m_str == other.m_str;
    case eObject:
      return m_pObject == other.m_pObject;
    default:
      return true;
  }
}

void PrintTo(const CValue& value, std::ostream* os) { *os << value.Describe(); }
