#include "npruntimesdk/TaBrowserInfo.h"

#include <stdlib.h>

#include "diagnostics/LogReport.h"

namespace {

template <class T>
T Load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <class T>
void Store(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

// The text after the "/" of the product's token ("Firefox/3.6.3" gives "3.6.3").
CString GetVersionString(const CString& strAgent, const CString& strBrowserName) {
  LOG_ASSERT(strAgent.IsEmpty() == FALSE);
  LOG_ASSERT(strBrowserName.IsEmpty() == FALSE);
  if (strAgent.IsEmpty() || strBrowserName.IsEmpty()) return CString();
  const int nStart = strAgent.Find(strBrowserName);
  if (nStart < 0) return CString();
  const int nSpace = strAgent.Find(' ', nStart);
  const CString strToken =
      nSpace < 0 ? strAgent.Mid(nStart) : strAgent.Mid(nStart, nSpace - nStart);
  const int nSlash = strToken.Find('/');
  return nSlash < 0 ? CString() : strToken.Mid(nSlash + 1);
}

}  // namespace

CTaBrowserInfo::CTaBrowserInfo()
    : m_eBrowserType(eBrowserUnknown), m_nMajorVersion(0), m_nMinorVersion(0) {}

CTaBrowserInfo::~CTaBrowserInfo() {}

CTaBrowserInfo& GetBrowserInfo() {
  static CTaBrowserInfo s_browserInfo;
  return s_browserInfo;
}

CString CTaBrowserInfo::GetMajorVersionString(const CString& strAgent,
                                              const CString& strBrowserName) {
  const CString strVersion = GetVersionString(strAgent, strBrowserName);
  const int nDot = strVersion.Find('.');
  return nDot < 0 ? strVersion : strVersion.Left(nDot);
}

CString CTaBrowserInfo::GetMinorVersionString(const CString& strAgent,
                                              const CString& strBrowserName) {
  const CString strVersion = GetVersionString(strAgent, strBrowserName);
  const int nDot = strVersion.Find('.');
  if (nDot < 0) return CString();
  const int nSecondDot = strVersion.Find('.', nDot + 1);
  return nSecondDot < 0 ? strVersion.Mid(nDot + 1)
                        : strVersion.Mid(nDot + 1, nSecondDot - nDot - 1);
}

void CTaBrowserInfo::StoreVersion(const CString& strBrowserName) {
  Store(m_nMajorVersion, atoi(GetMajorVersionString(m_strAgent, strBrowserName)));
  Store(m_nMinorVersion, atoi(GetMinorVersionString(m_strAgent, strBrowserName)));
}

ETaBrowserType CTaBrowserInfo::ClassifyFirefox() {
  LOG_ASSERT(m_strAgent.IsEmpty() == FALSE);
  StoreVersion("Firefox");
  const int nMajor = Load(m_nMajorVersion);
  if (nMajor <= 0) return eBrowserUnknown;
  if (nMajor == 1) return eBrowserFirefox1;
  if (nMajor == 2) return eBrowserFirefox2;
  if (nMajor == 3) return Load(m_nMinorVersion) <= 5 ? eBrowserFirefox3 : eBrowserFirefox36;
  return eBrowserFirefox4;
}

ETaBrowserType CTaBrowserInfo::ClassifyOpera() {
  LOG_ASSERT(m_strAgent.IsEmpty() == FALSE);
  if (GetMajorVersionString(m_strAgent, "Opera").IsEmpty()) return eBrowserUnknown;
  StoreVersion("Version");
  return eBrowserOpera;
}

ETaBrowserType CTaBrowserInfo::ClassifySafari() {
  LOG_ASSERT(m_strAgent.IsEmpty() == FALSE);
  if (!GetMajorVersionString(m_strAgent, "Chrome").IsEmpty()) return eBrowserUnknown;
  if (GetMajorVersionString(m_strAgent, "Safari").IsEmpty()) return eBrowserUnknown;
  StoreVersion("Version");
  return eBrowserSafari;
}

ETaBrowserType CTaBrowserInfo::ClassifyChrome() {
  LOG_ASSERT(m_strAgent.IsEmpty() == FALSE);
  if (GetMajorVersionString(m_strAgent, "Chrome").IsEmpty()) return eBrowserUnknown;
  StoreVersion("Chrome");
  return eBrowserChrome;
}

BOOL CTaBrowserInfo::SetUserAgent(const CString& strAgent) {
  LOG_ASSERT(strAgent.IsEmpty() == FALSE);
  m_strAgent = strAgent;
  ETaBrowserType eType = ClassifyFirefox();
  if (eType == eBrowserUnknown) eType = ClassifyOpera();
  if (eType == eBrowserUnknown) eType = ClassifySafari();
  if (eType == eBrowserUnknown) eType = ClassifyChrome();
  Store(m_eBrowserType, eType);
  return TRUE;
}

ETaBrowserType CTaBrowserInfo::GetBrowserType() {
  const ETaBrowserType eType = Load(m_eBrowserType);
  if (eType == eBrowserUnknown) LOG_ASSERTION("%s", "m_eBrowserType != eBrowserUnknown");
  return eType;
}

int CTaBrowserInfo::GetMajorVersion() {
  if (Load(m_eBrowserType) == eBrowserUnknown)
    LOG_ASSERTION("%s", "m_eBrowserType != eBrowserUnknown");
  return Load(m_nMajorVersion);
}

int CTaBrowserInfo::GetMinorVersion() {
  if (Load(m_eBrowserType) == eBrowserUnknown)
    LOG_ASSERTION("%s", "m_eBrowserType != eBrowserUnknown");
  return Load(m_nMinorVersion);
}
