// Sets the ANSI code page of the platform layer (ZEROD_ACP) for one scope. On Windows the code
// page is the system's: the variable is set all the same and changes nothing.
#pragma once

#include <cstdlib>
#include <string>

#if defined(_WIN32)
inline void setenv(const char* pszName, const char* pszValue, int) { _putenv_s(pszName, pszValue); }
inline void unsetenv(const char* pszName) { _putenv_s(pszName, ""); }
#endif

class CAcpScope {
 public:
  explicit CAcpScope(const char* pszCodePage) {
    if (const char* pszOld = getenv("ZEROD_ACP")) {
      m_bHadOld = true;
      m_strOld = pszOld;
    }
    setenv("ZEROD_ACP", pszCodePage, 1);
  }
  ~CAcpScope() {
    if (m_bHadOld)
      setenv("ZEROD_ACP", m_strOld.c_str(), 1);
    else
      unsetenv("ZEROD_ACP");
  }
  CAcpScope(const CAcpScope&) = delete;
  CAcpScope& operator=(const CAcpScope&) = delete;

 private:
  bool m_bHadOld = false;
  std::string m_strOld;
};
