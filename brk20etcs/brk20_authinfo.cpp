#include "brk20etcs/brk20_authinfo.h"

#include <cstdint>

#include "config/IniDocument.h"
#include "diagnostics/LogReport.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal as "%x" reads it into a 32-bit value (blanks, a sign, "0x", digits; the value
// wraps rather than saturates), then its low 16 bits; text that does not start with a number
// gives 0.
WORD ParseLangId(LPCSTR lpszValue) {
  const char* p = lpszValue;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool bNegative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  uint32_t nValue = 0;
  for (int nDigit; (nDigit = HexDigit(*p)) >= 0; ++p) nValue = nValue * 16 + static_cast<uint32_t>(nDigit);
  if (bNegative) nValue = 0u - nValue;
  return static_cast<WORD>(nValue & 0xFFFF);
}

}  // namespace

CBrk20AuthInfo::CBrk20AuthInfo()
    : m_wLangId(GetUserDefaultLangID()),
      m_nAntiDebug(0),
      m_nAllowVm(0),
      m_nAllowRemote(0),
      m_nAllowNotSupportOs(0),
      m_nAllowNotSupportBoard(0),
      m_nAllowStop(0) {}

int CBrk20AuthInfo::GetAuthInfo(LPCSTR lpszAuthFile) {
  LOG_ASSERT(lpszAuthFile != NULL);
  if (lpszAuthFile == NULL) return 0;

  CIniDocument doc;
  if (!doc.Load(lpszAuthFile, FALSE)) {
    LOG_WARNING("CBrk20AuthInfo::GetAuthInfo() GetFile return 0");
    return 0;
  }
  TakeValues(doc);
  LOG_ASSERT(m_strNotiSkinUrl.IsEmpty() == FALSE);
  LOG_ASSERT(m_strFaqUrl.IsEmpty() == FALSE);
  return 1;
}

void CBrk20AuthInfo::TakeValues(CIniDocument& doc) {
  const CString strLangId = doc.GetString("glxcommon", "langid", "");
  m_wLangId = strLangId.IsEmpty() ? GetUserDefaultLangID() : ParseLangId(strLangId);
  m_strNotiSkinUrl = doc.GetString("glxcommon", "glxnoti_skinurl", "");
  m_nAntiDebug = doc.GetInt("glxcommon", "glxak_antidebug", 0);
  m_strFaqUrl = doc.GetString("glxcommon", "faq_url", "");
  m_nAllowStop = doc.GetInt("kesvrt", "allowstop", 0);
  m_strAllowed = doc.GetString("kesvrt", "allowed", "");
  m_nAllowVm = doc.GetInt("glxcommon", "allow_vm", 0);
  m_nAllowRemote = doc.GetInt("glxcommon", "allow_remote", 0);
  m_nAllowNotSupportOs = doc.GetInt("glxcommon", "allow_notsupport_os", 0);
  m_nAllowNotSupportBoard = doc.GetInt("glxcommon", "allow_notsupport_board", 0);
}
