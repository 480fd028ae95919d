// Sets the ANSI code page of the platform layer (ZEROD_ACP) for one scope.
#pragma once

#include <cstdlib>
#include <string>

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
