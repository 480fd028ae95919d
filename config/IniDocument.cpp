#include "config/IniDocument.h"

#include <climits>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace {

const char kWhiteSpace[] = " \t\r\n\v\f";
const int kHashTableSize = 17;
const int kBlockSize = 10;

void TrimWhiteSpace(CString& str) {
  str.TrimLeft(kWhiteSpace);
  str.TrimRight(kWhiteSpace);
}

void TrimQuotes(CString& str) {
  str.TrimLeft('"');
  str.TrimRight('"');
}

}  // namespace

CIniDocument::CIniDocument()
    : m_mapSections(kBlockSize),
      m_dwForm(ePolicyFormText),
      m_bParsed(FALSE),
      m_eLoadCheck(ePolicyCheckOk) {
  m_mapSections.InitHashTable(kHashTableSize);
}

CIniDocument::~CIniDocument() { RemoveAllSections(); }

void CIniDocument::RemoveAllSections() {
  POSITION pos = m_mapSections.GetStartPosition();
  while (pos != NULL) {
    CString strSection;
    void* pKeys = NULL;
    m_mapSections.GetNextAssoc(pos, strSection, pKeys);
    delete static_cast<CKesMapStringToString*>(pKeys);
  }
  m_mapSections.RemoveAll();
}

CKesMapStringToString* CIniDocument::FindSection(const CString& strSection) {
  void* pKeys = NULL;
  if (!m_mapSections.Lookup(strSection, pKeys)) return NULL;
  return static_cast<CKesMapStringToString*>(pKeys);
}

CKesMapStringToString* CIniDocument::OpenSection(const CString& strSection) {
  CKesMapStringToString* pKeys = FindSection(strSection);
  if (pKeys == NULL) {
    // Owned until stored, so that a failing allocation on the way frees it.
    std::unique_ptr<CKesMapStringToString> keys(new CKesMapStringToString(kBlockSize));
    keys->InitHashTable(kHashTableSize);
    m_mapSections.SetAt(strSection, keys.get());
    pKeys = keys.release();
  }
  return pKeys;
}

void CIniDocument::EnsureParsed() {
  if (m_bParsed) return;
  CKesStringArray arrLines;
  const int nLength = m_strText.GetLength();
  int nStart = 0;
  const char* pText = m_strText;
  while (nStart < nLength) {
    // Every line-feed byte ends a line, even one that follows a lead byte: a lead byte
    // without its trail byte must not swallow the line after it.
    const void* pFeed = memchr(pText + nStart, '\n', static_cast<size_t>(nLength - nStart));
    const int nEnd = pFeed ? static_cast<int>(static_cast<const char*>(pFeed) - pText) : nLength;
    CString strLine = m_strText.Mid(nStart, nEnd - nStart);
    strLine.TrimRight("\r\n");
    if (!strLine.IsEmpty()) arrLines.Add(strLine);
    nStart = nEnd + 1;
  }
  Parse(arrLines);
  m_bParsed = TRUE;
}

// New text replaces the old maps entirely.
void CIniDocument::Parse(CKesStringArray& arrLines) {
  RemoveAllSections();
  m_strSection.Empty();
  for (int i = 0; i < arrLines.GetSize(); i++) {
    CString strLine = arrLines[i];
    strLine.TrimLeft(kWhiteSpace);
    if (strLine.IsEmpty() || strLine[0] == ';') continue;
    if (strLine[0] == '[') {
      const int nClose = strLine.Find(']', 1);
      if (nClose >= 0) {
        CString strName = strLine.Left(nClose);
        strName.TrimLeft('[');
        StartSection(strName);
        continue;
      }
    }
    AddKeyLine(strLine);
  }
}

void CIniDocument::StartSection(CString strName) {
  TrimWhiteSpace(strName);
  TrimQuotes(strName);
  strName.MakeLower();
  m_strSection = strName;
  OpenSection(m_strSection);
}

// The line comes without leading white space; trailing white space only touches the value,
// which is trimmed on its own.
void CIniDocument::AddKeyLine(const CString& strLine) {
  const int nEquals = strLine.Find('=');
  if (nEquals < 0) return;
  CString strKey = strLine.Left(nEquals);
  strKey.TrimRight(kWhiteSpace);
  strKey.MakeLower();
  CString strValue = strLine.Mid(nEquals + 1);
  TrimWhiteSpace(strValue);
  TrimQuotes(strValue);
  // Lines before the first section header belong nowhere.
  CKesMapStringToString* pKeys = FindSection(m_strSection);
  if (pKeys != NULL) pKeys->SetAt(strKey, strValue);
}

void CIniDocument::Write() {
  CString strText;
  POSITION pos = m_mapSections.GetStartPosition();
  while (pos != NULL) {
    CString strSection;
    void* pValue = NULL;
    m_mapSections.GetNextAssoc(pos, strSection, pValue);
    CKesMapStringToString* pKeys = static_cast<CKesMapStringToString*>(pValue);
    if (pKeys == NULL) continue;
    strText += '[';
    strText += strSection;
    strText += "]\r\n";
    POSITION posKey = pKeys->GetStartPosition();
    while (posKey != NULL) {
      CString strKey, strValue;
      pKeys->GetNextAssoc(posKey, strKey, strValue);
      strText += strKey;
      strText += '=';
      strText += strValue;
      strText += "\r\n";
    }
  }
  m_strText = strText;
}

BOOL CIniDocument::Lookup(LPCSTR lpszSection, LPCSTR lpszKey, CString& strValue) {
  if (m_strText.IsEmpty() || lpszSection == NULL || lpszKey == NULL) return FALSE;
  EnsureParsed();
  CString strSection(lpszSection), strKey(lpszKey);
  strSection.MakeLower();
  strKey.MakeLower();
  CKesMapStringToString* pKeys = FindSection(strSection);
  return pKeys != NULL && pKeys->Lookup(strKey, strValue);
}

CString CIniDocument::GetString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault) {
  CString strValue;
  if (Lookup(lpszSection, lpszKey, strValue)) return strValue;
  return CString(lpszDefault);
}

int CIniDocument::GetInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault) {
  CString strValue;
  if (Lookup(lpszSection, lpszKey, strValue)) return ToInt(strValue);
  return nDefault;
}

int CIniDocument::ToInt(LPCSTR lpszText) {
  if (lpszText == NULL) return 0;
  const long nValue = strtol(lpszText, NULL, 10);
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

BOOL CIniDocument::SetString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszValue) {
  if (lpszSection == NULL || lpszKey == NULL || lpszValue == NULL) return FALSE;
  CString strSection(lpszSection), strKey(lpszKey);
  strSection.MakeLower();
  strKey.MakeLower();
  EnsureParsed();
  OpenSection(strSection)->SetAt(strKey, lpszValue);
  Write();
  return TRUE;
}

BOOL CIniDocument::SetInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue) {
  CString strValue;
  strValue.Format("%d", nValue);
  return SetString(lpszSection, lpszKey, strValue);
}

void CIniDocument::SetText(LPCSTR lpszText) {
  m_bParsed = FALSE;
  m_strText = lpszText != NULL ? lpszText : "";
  EnsureParsed();
}
