// Sets (or unsets) an environment setting for one scope and restores it afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value) : m_strName(name) {
    if (const char* old = std::getenv(name)) m_oldValue = old;
    if (value == nullptr)
      unsetenv(name);
    else
      setenv(name, value, 1);
  }
  ~ScopedSetting() {
    if (m_oldValue)
      setenv(m_strName.c_str(), m_oldValue->c_str(), 1);
    else
      unsetenv(m_strName.c_str());
  }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string m_strName;
  std::optional<std::string> m_oldValue;
};
