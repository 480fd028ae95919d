#include "foundation/KesString.h"

#include <mbstring.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/KesFixedAlloc.h"
#include "foundation/KesWipe.h"

namespace {

// The one shared empty string: never written, never freed.
struct CStringNil {
  CStringData header;
  char szText[4];
};
alignas(8) CStringNil g_kesStringNil = {{-1, 0, 0}, {0, 0, 0, 0}};

CStringData* NilData() { return &g_kesStringNil.header; }

const unsigned char* AsBytes(LPCSTR lpsz) { return reinterpret_cast<const unsigned char*>(lpsz); }
unsigned char* AsBytes(LPSTR lpsz) { return reinterpret_cast<unsigned char*>(lpsz); }

// Appends to a heap string grow by half their capacity, so a loop of appends stays linear.
int GrownCapacity(int nOldCapacity, int nNeeded) {
  if (nNeeded <= 512) return nNeeded;
  const long long nGrown = nOldCapacity + nOldCapacity / 2LL;
  return nGrown > nNeeded && nGrown < INT_MAX - 64 ? static_cast<int>(nGrown) : nNeeded;
}

// The longest text a string holds; a longer one fails like an allocation that fails.
constexpr long long kMaxStringLength = INT_MAX - 64;

// The length of two texts joined, checked.
int JoinedLength(int nLen1, int nLen2) {
  const long long nJoined = static_cast<long long>(nLen1) + nLen2;
  if (nJoined > kMaxStringLength) throw std::bad_alloc();
  return static_cast<int>(nJoined);
}

// memmove that accepts a null source when there is nothing to copy.
void CopyBytes(void* pDest, const void* pSrc, int nCount) {
  if (nCount > 0) memmove(pDest, pSrc, static_cast<size_t>(nCount));
}

bool IsWhiteSpace(unsigned int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Start of the run of characters at the end of the text that satisfy isTrimmed, or null.
template <class TPred>
LPCSTR TrailingRun(LPCSTR lpsz, TPred isTrimmed) {
  LPCSTR lpszRun = nullptr;
  for (const unsigned char* p = AsBytes(lpsz); *p; p = _mbsinc(p)) {
    if (isTrimmed(_mbsnextc(p))) {
      if (!lpszRun) lpszRun = reinterpret_cast<LPCSTR>(p);
    } else {
      lpszRun = nullptr;
    }
  }
  return lpszRun;
}

// The first character that does not satisfy isTrimmed.
template <class TPred>
LPCSTR LeadingRunEnd(LPCSTR lpsz, TPred isTrimmed) {
  const unsigned char* p = AsBytes(lpsz);
  while (*p && isTrimmed(_mbsnextc(p))) p = _mbsinc(p);
  return reinterpret_cast<LPCSTR>(p);
}

}  // namespace

// Buffers ------------------------------------------------------------------------------------

CStringData* CString::NewData(int nLen, int nCapacity) {
  if (nLen < 0) nLen = 0;
  if (nCapacity < nLen) nCapacity = nLen;
  CStringData* pData;
  int nAlloc;
  if (nCapacity <= 512) {
    nAlloc = nCapacity <= 64 ? 64 : nCapacity <= 128 ? 128 : nCapacity <= 256 ? 256 : 512;
    pData = static_cast<CStringData*>(KesGetStringPool(nAlloc)->Alloc());
  } else {
    nAlloc = nCapacity;
    pData = static_cast<CStringData*>(::operator new(sizeof(CStringData) + nAlloc + 1));
  }
  pData->SetRefs(1);
  pData->nDataLength = nLen;
  pData->nAllocLength = nAlloc;
  pData->data()[nLen] = '\0';
  pData->data()[nAlloc] = '\0';
  return pData;
}

void CString::FreeData(CStringData* pData) {
  // A string may have held typed text: no text goes back to a pool or the heap.
  KesWipe(pData->data(), static_cast<size_t>(pData->nAllocLength) + 1);
  if (CKesFixedAlloc* pPool = KesGetStringPool(pData->nAllocLength))
    pPool->Free(pData);
  else
    ::operator delete(pData);
}

void CString::Release(CStringData* pData) {
  // A locked buffer (-1) has one owner and goes below zero at once.
  if (pData != NilData() && InterlockedDecrement(&pData->nRefs) <= 0) FreeData(pData);
}

void CString::Release() {
  Release(GetData());
  Init();
}

void CString::Init() { m_pchData = NilData()->data(); }

void CString::Attach(CStringData* pData) {
  CStringData* pOld = GetData();
  m_pchData = pData->data();
  Release(pOld);
}

void CString::AllocBuffer(int nLen) {
  if (nLen <= 0)
    Init();
  else
    m_pchData = NewData(nLen)->data();
}

BOOL CString::IsLocked() const { return GetData() != NilData() && GetData()->Refs() < 0; }

BOOL CString::OwnsText(LPCSTR lpsz) const {
  const CStringData* pData = GetData();
  return pData != NilData() && lpsz >= m_pchData && lpsz <= m_pchData + pData->nAllocLength;
}

int CString::SafeStrlen(LPCSTR lpsz) {
  return lpsz ? static_cast<int>(strnlen(lpsz, INT_MAX - 64)) : 0;
}

void CString::CopyBeforeWrite() {
  CStringData* pData = GetData();
  if (pData->Refs() > 1) {
    CStringData* pNew = NewData(pData->nDataLength);
    CopyBytes(pNew->data(), pData->data(), pData->nDataLength + 1);
    Attach(pNew);
  }
}

void CString::AssignCopy(int nSrcLen, LPCSTR lpszSrcData) {
  CStringData* pData = GetData();
  if (nSrcLen <= 0 && !IsLocked()) {
    Release();
    return;
  }
  if (nSrcLen < 0) nSrcLen = 0;
  if (pData != NilData() && pData->Refs() <= 1 && nSrcLen <= pData->nAllocLength) {
    CopyBytes(pData->data(), lpszSrcData, nSrcLen);  // the source may lie in this buffer
    pData->nDataLength = nSrcLen;
    pData->data()[nSrcLen] = '\0';
    return;
  }
  CStringData* pNew = NewData(nSrcLen);
  CopyBytes(pNew->data(), lpszSrcData, nSrcLen);
  Attach(pNew);
}

void CString::ConcatCopy(int nSrc1Len, LPCSTR lpszSrc1Data, int nSrc2Len, LPCSTR lpszSrc2Data) {
  if (nSrc1Len < 0) nSrc1Len = 0;
  if (nSrc2Len < 0) nSrc2Len = 0;
  const int nNewLen = JoinedLength(nSrc1Len, nSrc2Len);
  if (nNewLen <= 0) return;
  CStringData* pNew = NewData(nNewLen);
  CopyBytes(pNew->data(), lpszSrc1Data, nSrc1Len);
  CopyBytes(pNew->data() + nSrc1Len, lpszSrc2Data, nSrc2Len);
  m_pchData = pNew->data();
}

void CString::ConcatInPlace(int nSrcLen, LPCSTR lpszSrcData) {
  if (nSrcLen <= 0) return;
  CStringData* pData = GetData();
  const int nOldLen = pData->nDataLength;
  const int nNewLen = JoinedLength(nOldLen, nSrcLen);
  if (pData == NilData() || pData->Refs() > 1 || nNewLen > pData->nAllocLength) {
    // The source may lie in the old buffer, which lives until the copy is made.
    const int nCapacity =
        pData == NilData() ? nNewLen : GrownCapacity(pData->nAllocLength, nNewLen);
    CStringData* pNew = NewData(nNewLen, nCapacity);
    CopyBytes(pNew->data(), pData->data(), nOldLen);
    CopyBytes(pNew->data() + nOldLen, lpszSrcData, nSrcLen);
    Attach(pNew);
    return;
  }
  // The source ends before the old terminator, so it cannot overlap the bytes written.
  memcpy(pData->data() + nOldLen, lpszSrcData, static_cast<size_t>(nSrcLen));
  pData->nDataLength = nNewLen;
  pData->data()[nNewLen] = '\0';
}

// Construction and assignment ----------------------------------------------------------------

CString::CString() { Init(); }

CString::CString(const CString& stringSrc) {
  CStringData* pSrc = stringSrc.GetData();
  if (pSrc->Refs() >= 0) {
    InterlockedIncrement(&pSrc->nRefs);
    m_pchData = stringSrc.m_pchData;
  } else {
    Init();
    AssignCopy(pSrc->nDataLength, stringSrc.m_pchData);
  }
}

CString::CString(CString&& stringSrc) noexcept {
  if (stringSrc.IsLocked()) {
    Init();
    AssignCopy(stringSrc.GetLength(), stringSrc.m_pchData);
  } else {
    m_pchData = stringSrc.m_pchData;
    stringSrc.Init();
  }
}

CString::CString(char ch, int nRepeat) {
  Init();
  if (nRepeat > 0) {
    AllocBuffer(nRepeat);
    memset(m_pchData, ch, nRepeat);
  }
}

CString::CString(LPCSTR lpsz) {
  Init();
  const int nLen = SafeStrlen(lpsz);
  if (nLen > 0) {
    AllocBuffer(nLen);
    CopyBytes(m_pchData, lpsz, nLen);
  }
}

CString::CString(LPCSTR lpch, int nLength) {
  Init();
  if (lpch && nLength > 0) {
    AllocBuffer(nLength);
    CopyBytes(m_pchData, lpch, nLength);
  }
}

CString::CString(const unsigned char* psz) : CString(reinterpret_cast<LPCSTR>(psz)) {}

CString::CString(LPCWSTR lpsz) {
  Init();
  int nLen = 0;
  if (lpsz)
    while (lpsz[nLen]) ++nLen;
  AssignWide(lpsz, nLen);
}

CString::CString(LPCWSTR lpwch, int nLength) {
  Init();
  AssignWide(lpwch, nLength);
}

void CString::AssignWide(LPCWSTR lpwch, int nLength) {
  if (!lpwch || nLength <= 0) {
    AssignCopy(0, nullptr);
    return;
  }
  const int nBytes = WideCharToMultiByte(CP_ACP, 0, lpwch, nLength, nullptr, 0, nullptr, nullptr);
  CString strResult;
  if (nBytes > 0) {
    LPSTR lpszBuffer = strResult.GetBuffer(nBytes);
    const int nDone =
        WideCharToMultiByte(CP_ACP, 0, lpwch, nLength, lpszBuffer, nBytes, nullptr, nullptr);
    strResult.ReleaseBuffer(nDone > 0 ? nDone : 0);
  }
  *this = std::move(strResult);
}

CString::~CString() { Release(GetData()); }

const CString& CString::operator=(const CString& stringSrc) {
  if (m_pchData == stringSrc.m_pchData) return *this;
  CStringData* pSrc = stringSrc.GetData();
  if (IsLocked() || (pSrc->Refs() < 0 && pSrc != NilData())) {
    AssignCopy(pSrc->nDataLength, stringSrc.m_pchData);
  } else if (pSrc == NilData()) {
    Release();
  } else {
    InterlockedIncrement(&pSrc->nRefs);
    Attach(pSrc);
  }
  return *this;
}

const CString& CString::operator=(CString&& stringSrc) noexcept {
  if (this == &stringSrc) return *this;
  if (IsLocked() || stringSrc.IsLocked()) return *this = static_cast<const CString&>(stringSrc);
  std::swap(m_pchData, stringSrc.m_pchData);
  stringSrc.Release();
  return *this;
}

const CString& CString::operator=(char ch) {
  AssignCopy(1, &ch);
  return *this;
}

const CString& CString::operator=(LPCSTR lpsz) {
  AssignCopy(SafeStrlen(lpsz), lpsz);
  return *this;
}

const CString& CString::operator=(const unsigned char* psz) {
  return *this = reinterpret_cast<LPCSTR>(psz);
}

const CString& CString::operator=(LPCWSTR lpsz) {
  *this = CString(lpsz);
  return *this;
}

CString operator+(const CString& string1, const CString& string2) {
  CString s;
  s.ConcatCopy(string1.GetLength(), string1.m_pchData, string2.GetLength(), string2.m_pchData);
  return s;
}

CString operator+(const CString& string, char ch) {
  CString s;
  s.ConcatCopy(string.GetLength(), string.m_pchData, 1, &ch);
  return s;
}

CString operator+(char ch, const CString& string) {
  CString s;
  s.ConcatCopy(1, &ch, string.GetLength(), string.m_pchData);
  return s;
}

CString operator+(const CString& string, LPCSTR lpsz) {
  CString s;
  s.ConcatCopy(string.GetLength(), string.m_pchData, CString::SafeStrlen(lpsz), lpsz);
  return s;
}

CString operator+(LPCSTR lpsz, const CString& string) {
  CString s;
  s.ConcatCopy(CString::SafeStrlen(lpsz), lpsz, string.GetLength(), string.m_pchData);
  return s;
}

// Access -------------------------------------------------------------------------------------

void CString::Empty() {
  CStringData* pData = GetData();
  if (pData->nDataLength == 0) return;
  if (pData->Refs() >= 0) {
    Release();
  } else {
    pData->nDataLength = 0;
    pData->data()[0] = '\0';
  }
}

char CString::GetAt(int nIndex) const {
  return nIndex >= 0 && nIndex < GetLength() ? m_pchData[nIndex] : '\0';
}

void CString::SetAt(int nIndex, char ch) {
  if (nIndex < 0 || nIndex >= GetLength()) return;
  CopyBeforeWrite();
  m_pchData[nIndex] = ch;
}

// Comparison ---------------------------------------------------------------------------------

int CString::Compare(LPCSTR lpsz) const { return strcmp(m_pchData, lpsz ? lpsz : ""); }

int CString::CompareNoCase(LPCSTR lpsz) const {
  return _mbsicmp(AsBytes(m_pchData), AsBytes(lpsz ? lpsz : ""));
}

int CString::Collate(LPCSTR lpsz) const {
  return _mbscoll(AsBytes(m_pchData), AsBytes(lpsz ? lpsz : ""));
}

int CString::CollateNoCase(LPCSTR lpsz) const {
  return _mbsicoll(AsBytes(m_pchData), AsBytes(lpsz ? lpsz : ""));
}

bool operator==(const CString& s1, const CString& s2) { return s1.Compare(s2) == 0; }
bool operator==(const CString& s1, LPCSTR s2) { return s1.Compare(s2) == 0; }
bool operator==(LPCSTR s1, const CString& s2) { return s2.Compare(s1) == 0; }
bool operator!=(const CString& s1, const CString& s2) { return s1.Compare(s2) != 0; }
bool operator!=(const CString& s1, LPCSTR s2) { return s1.Compare(s2) != 0; }
bool operator!=(LPCSTR s1, const CString& s2) { return s2.Compare(s1) != 0; }
bool operator<(const CString& s1, const CString& s2) { return s1.Compare(s2) < 0; }
bool operator<(const CString& s1, LPCSTR s2) { return s1.Compare(s2) < 0; }
bool operator<(LPCSTR s1, const CString& s2) { return s2.Compare(s1) > 0; }
bool operator>(const CString& s1, const CString& s2) { return s1.Compare(s2) > 0; }
bool operator>(const CString& s1, LPCSTR s2) { return s1.Compare(s2) > 0; }
bool operator>(LPCSTR s1, const CString& s2) { return s2.Compare(s1) < 0; }
bool operator<=(const CString& s1, const CString& s2) { return s1.Compare(s2) <= 0; }
bool operator<=(const CString& s1, LPCSTR s2) { return s1.Compare(s2) <= 0; }
bool operator<=(LPCSTR s1, const CString& s2) { return s2.Compare(s1) >= 0; }
bool operator>=(const CString& s1, const CString& s2) { return s1.Compare(s2) >= 0; }
bool operator>=(const CString& s1, LPCSTR s2) { return s1.Compare(s2) >= 0; }
bool operator>=(LPCSTR s1, const CString& s2) { return s2.Compare(s1) <= 0; }

// Parts --------------------------------------------------------------------------------------

CString CString::Mid(int nFirst, int nCount) const {
  const int nLen = GetLength();
  if (nFirst < 0) nFirst = 0;
  if (nFirst > nLen) nFirst = nLen;
  if (nCount < 0) nCount = 0;
  if (nCount > nLen - nFirst) nCount = nLen - nFirst;
  if (nFirst == 0 && nCount == nLen) return *this;
  return CString(m_pchData + nFirst, nCount);
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, INT_MAX); }

CString CString::Left(int nCount) const { return Mid(0, nCount); }

CString CString::Right(int nCount) const {
  const int nLen = GetLength();
  if (nCount < 0) nCount = 0;
  if (nCount > nLen) nCount = nLen;
  return Mid(nLen - nCount, nCount);
}

CString CString::SpanIncluding(LPCSTR lpszCharSet) const {
  return Left(
      static_cast<int>(_mbsspn(AsBytes(m_pchData), AsBytes(lpszCharSet ? lpszCharSet : ""))));
}

CString CString::SpanExcluding(LPCSTR lpszCharSet) const {
  return Left(
      static_cast<int>(_mbscspn(AsBytes(m_pchData), AsBytes(lpszCharSet ? lpszCharSet : ""))));
}

// Case and order -----------------------------------------------------------------------------

void CString::MakeUpper() {
  if (IsEmpty()) return;
  CopyBeforeWrite();
  _mbsupr(AsBytes(m_pchData));
}

void CString::MakeLower() {
  if (IsEmpty()) return;
  CopyBeforeWrite();
  _mbslwr(AsBytes(m_pchData));
}

void CString::MakeReverse() {
  if (IsEmpty()) return;
  CopyBeforeWrite();
  _mbsrev(AsBytes(m_pchData));
}

// Replacing, inserting, deleting -------------------------------------------------------------

int CString::Replace(char chOld, char chNew) {
  if (chOld == chNew) return 0;
  const unsigned char* pEnd = AsBytes(m_pchData) + GetLength();
  int nCount = 0;
  for (const unsigned char* p = AsBytes(m_pchData); p < pEnd; p = _mbsinc(p))
    if (*p == static_cast<unsigned char>(chOld) && _mbclen(p) <= 1) ++nCount;
  if (nCount == 0) return 0;
  CopyBeforeWrite();
  unsigned char* pWriteEnd = AsBytes(m_pchData) + GetLength();
  for (unsigned char* p = AsBytes(m_pchData); p < pWriteEnd; p = _mbsinc(p))
    if (*p == static_cast<unsigned char>(chOld) && _mbclen(p) <= 1)
      *p = static_cast<unsigned char>(chNew);
  return nCount;
}

int CString::Replace(LPCSTR lpszOld, LPCSTR lpszNew) {
  const int nOldLen = SafeStrlen(lpszOld);
  if (nOldLen == 0 || IsEmpty()) return 0;
  if (OwnsText(lpszOld) || OwnsText(lpszNew)) {
    const CString strOld(lpszOld), strNew(lpszNew);
    return Replace(strOld.m_pchData, strNew.m_pchData);
  }
  const int nNewLen = SafeStrlen(lpszNew);
  const unsigned char* pOld = AsBytes(lpszOld);
  LPCSTR pEnd = m_pchData + GetLength();

  // Occurrences, segment by segment where the text holds zero bytes.
  int nCount = 0;
  for (LPCSTR pSegment = m_pchData; pSegment < pEnd; pSegment += strlen(pSegment) + 1) {
    const unsigned char* pMatch;
    while ((pMatch = _mbsstr(AsBytes(pSegment), pOld)) != nullptr) {
      ++nCount;
      pSegment = reinterpret_cast<LPCSTR>(pMatch) + nOldLen;
    }
  }
  if (nCount == 0) return 0;

  const long long nResultLen =
      GetLength() + static_cast<long long>(nNewLen - nOldLen) * static_cast<long long>(nCount);
  CStringData* pNew = NewData(static_cast<int>(nResultLen));
  LPSTR pWrite = pNew->data();
  LPCSTR pCopied = m_pchData;
  for (LPCSTR pSegment = m_pchData; pSegment < pEnd; pSegment += strlen(pSegment) + 1) {
    const unsigned char* pMatch;
    while ((pMatch = _mbsstr(AsBytes(pSegment), pOld)) != nullptr) {
      LPCSTR pFound = reinterpret_cast<LPCSTR>(pMatch);
      CopyBytes(pWrite, pCopied, pFound - pCopied);
      pWrite += pFound - pCopied;
      CopyBytes(pWrite, lpszNew, nNewLen);
      pWrite += nNewLen;
      pCopied = pSegment = pFound + nOldLen;
    }
  }
  CopyBytes(pWrite, pCopied, pEnd - pCopied);
  Attach(pNew);
  return nCount;
}

int CString::Remove(char chRemove) {
  const unsigned char* pEnd = AsBytes(m_pchData) + GetLength();
  int nCount = 0;
  for (const unsigned char* p = AsBytes(m_pchData); p < pEnd; p = _mbsinc(p))
    if (*p == static_cast<unsigned char>(chRemove) && _mbclen(p) <= 1) ++nCount;
  if (nCount == 0) return 0;
  CopyBeforeWrite();
  unsigned char* pRead = AsBytes(m_pchData);
  unsigned char* pWrite = pRead;
  unsigned char* pWriteEnd = pRead + GetLength();
  while (pRead < pWriteEnd) {
    unsigned char* pNext = _mbsinc(pRead);
    if (pNext > pWriteEnd) pNext = pWriteEnd;
    if (!(*pRead == static_cast<unsigned char>(chRemove) && pNext - pRead == 1))
      while (pRead < pNext) *pWrite++ = *pRead++;
    pRead = pNext;
  }
  *pWrite = '\0';
  GetData()->nDataLength = static_cast<int>(pWrite - AsBytes(m_pchData));
  return nCount;
}

int CString::InsertBytes(int nIndex, LPCSTR lpch, int nCount) {
  const int nOldLen = GetLength();
  if (nIndex < 0) nIndex = 0;
  if (nIndex > nOldLen) nIndex = nOldLen;
  if (nCount <= 0) return nOldLen;
  if (OwnsText(lpch)) {
    const CString strInsert(lpch, nCount);
    return InsertBytes(nIndex, strInsert.m_pchData, nCount);
  }
  const int nNewLen = nOldLen + nCount;
  CStringData* pData = GetData();
  if (pData == NilData() || pData->Refs() > 1 || nNewLen > pData->nAllocLength) {
    CStringData* pNew = NewData(
        nNewLen, pData == NilData() ? nNewLen : GrownCapacity(pData->nAllocLength, nNewLen));
    CopyBytes(pNew->data(), m_pchData, nIndex);
    CopyBytes(pNew->data() + nIndex, lpch, nCount);
    CopyBytes(pNew->data() + nIndex + nCount, m_pchData + nIndex, nOldLen - nIndex);
    Attach(pNew);
  } else {
    CopyBytes(m_pchData + nIndex + nCount, m_pchData + nIndex, nOldLen - nIndex + 1);
    CopyBytes(m_pchData + nIndex, lpch, nCount);
    pData->nDataLength = nNewLen;
  }
  return nNewLen;
}

int CString::Insert(int nIndex, char ch) { return InsertBytes(nIndex, &ch, 1); }

int CString::Insert(int nIndex, LPCSTR pstr) { return InsertBytes(nIndex, pstr, SafeStrlen(pstr)); }

int CString::Delete(int nIndex, int nCount) {
  const int nOldLen = GetLength();
  if (nIndex < 0) nIndex = 0;
  if (nCount <= 0 || nIndex >= nOldLen) return nOldLen;
  if (nCount > nOldLen - nIndex) nCount = nOldLen - nIndex;
  CopyBeforeWrite();
  CopyBytes(m_pchData + nIndex, m_pchData + nIndex + nCount, nOldLen - nIndex - nCount + 1);
  GetData()->nDataLength = nOldLen - nCount;
  return nOldLen - nCount;
}

// Trimming -----------------------------------------------------------------------------------

void CString::TrimRightFrom(LPCSTR lpszTrimStart) {
  if (!lpszTrimStart) return;
  const int nNewLen = static_cast<int>(lpszTrimStart - m_pchData);
  CopyBeforeWrite();
  m_pchData[nNewLen] = '\0';
  GetData()->nDataLength = nNewLen;
}

void CString::TrimLeftTo(LPCSTR lpszKeepStart) {
  const int nSkip = static_cast<int>(lpszKeepStart - m_pchData);
  if (nSkip <= 0) return;
  const int nNewLen = GetLength() - nSkip;
  CopyBeforeWrite();
  CopyBytes(m_pchData, m_pchData + nSkip, nNewLen + 1);
  GetData()->nDataLength = nNewLen;
}

void CString::TrimRight() { TrimRightFrom(TrailingRun(m_pchData, IsWhiteSpace)); }

void CString::TrimRight(char chTarget) {
  const unsigned int c = static_cast<unsigned char>(chTarget);
  TrimRightFrom(TrailingRun(m_pchData, [c](unsigned int ch) { return ch == c; }));
}

void CString::TrimRight(LPCSTR lpszTargets) {
  if (!lpszTargets || !*lpszTargets) return;
  TrimRightFrom(TrailingRun(m_pchData, [lpszTargets](unsigned int ch) {
    return _mbschr(AsBytes(lpszTargets), ch) != nullptr;
  }));
}

void CString::TrimLeft() { TrimLeftTo(LeadingRunEnd(m_pchData, IsWhiteSpace)); }

void CString::TrimLeft(char chTarget) {
  const unsigned int c = static_cast<unsigned char>(chTarget);
  TrimLeftTo(LeadingRunEnd(m_pchData, [c](unsigned int ch) { return ch == c; }));
}

void CString::TrimLeft(LPCSTR lpszTargets) {
  if (!lpszTargets || !*lpszTargets) return;
  TrimLeftTo(LeadingRunEnd(m_pchData, [lpszTargets](unsigned int ch) {
    return _mbschr(AsBytes(lpszTargets), ch) != nullptr;
  }));
}

void CString::Trim() {
  TrimRight();
  TrimLeft();
}

void CString::Trim(char chTarget) {
  TrimRight(chTarget);
  TrimLeft(chTarget);
}

void CString::Trim(LPCSTR lpszTargets) {
  TrimRight(lpszTargets);
  TrimLeft(lpszTargets);
}

// Searching ----------------------------------------------------------------------------------

int CString::Find(char ch) const { return Find(ch, 0); }

int CString::Find(char ch, int nStart) const {
  if (nStart < 0) nStart = 0;
  if (ch == '\0' || nStart >= GetLength()) return -1;
  const unsigned char* p = _mbschr(AsBytes(m_pchData) + nStart, static_cast<unsigned char>(ch));
  return p ? static_cast<int>(reinterpret_cast<LPCSTR>(p) - m_pchData) : -1;
}

int CString::Find(LPCSTR lpszSub) const { return Find(lpszSub, 0); }

int CString::Find(LPCSTR lpszSub, int nStart) const {
  if (nStart < 0) nStart = 0;
  if (!lpszSub || nStart > GetLength()) return -1;
  const unsigned char* p = _mbsstr(AsBytes(m_pchData) + nStart, AsBytes(lpszSub));
  return p ? static_cast<int>(reinterpret_cast<LPCSTR>(p) - m_pchData) : -1;
}

int CString::ReverseFind(char ch) const {
  if (ch == '\0') return -1;
  const unsigned char* p = _mbsrchr(AsBytes(m_pchData), static_cast<unsigned char>(ch));
  return p ? static_cast<int>(reinterpret_cast<LPCSTR>(p) - m_pchData) : -1;
}

int CString::FindOneOf(LPCSTR lpszCharSet) const {
  if (!lpszCharSet) return -1;
  const unsigned char* p = _mbspbrk(AsBytes(m_pchData), AsBytes(lpszCharSet));
  return p ? static_cast<int>(reinterpret_cast<LPCSTR>(p) - m_pchData) : -1;
}

// Formatting ---------------------------------------------------------------------------------

void CString::Format(LPCSTR lpszFormat, ...) {
  va_list argList;
  va_start(argList, lpszFormat);
  FormatV(lpszFormat, argList);
  va_end(argList);
}

void CString::FormatV(LPCSTR lpszFormat, va_list argList) {
  CString strResult;
  if (lpszFormat) {
    va_list argCount;
    va_copy(argCount, argList);
    const int nLen = vsnprintf(nullptr, 0, lpszFormat, argCount);
    va_end(argCount);
    if (nLen > 0) {
      // Formatted into a new buffer: an argument may be this string's own text.
      CStringData* pNew = NewData(nLen);
      vsnprintf(pNew->data(), static_cast<size_t>(nLen) + 1, lpszFormat, argList);
      strResult.m_pchData = pNew->data();
    }
  }
  *this = std::move(strResult);
}

// Direct buffer access -----------------------------------------------------------------------

LPSTR CString::GetBuffer(int nMinBufLength) {
  if (nMinBufLength < 0) nMinBufLength = 0;
  CStringData* pData = GetData();
  if (pData == NilData() || pData->Refs() > 1 || nMinBufLength > pData->nAllocLength) {
    const int nOldLen = pData->nDataLength;
    CStringData* pNew = NewData(nOldLen, nMinBufLength);
    CopyBytes(pNew->data(), pData->data(), nOldLen + 1);
    Attach(pNew);
  }
  return m_pchData;
}

void CString::ReleaseBuffer(int nNewLength) {
  if (GetData() == NilData()) return;
  CopyBeforeWrite();
  CStringData* pData = GetData();
  if (nNewLength < 0) nNewLength = static_cast<int>(strnlen(m_pchData, pData->nAllocLength));
  if (nNewLength > pData->nAllocLength) nNewLength = pData->nAllocLength;
  pData->nDataLength = nNewLength;
  m_pchData[nNewLength] = '\0';
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
  if (nNewLength < 0) nNewLength = 0;
  GetBuffer(nNewLength);
  GetData()->nDataLength = nNewLength;
  m_pchData[nNewLength] = '\0';
  return m_pchData;
}

void CString::FreeExtra() {
  CStringData* pData = GetData();
  if (pData == NilData() || pData->Refs() < 0) return;
  if (pData->nDataLength == 0) {
    Release();
    return;
  }
  CStringData* pNew = NewData(pData->nDataLength);
  if (pNew->nAllocLength >= pData->nAllocLength) {
    FreeData(pNew);
    return;
  }
  CopyBytes(pNew->data(), pData->data(), pData->nDataLength);
  Attach(pNew);
}

LPSTR CString::LockBuffer() {
  LPSTR lpsz = GetBuffer(0);
  GetData()->SetRefs(-1);
  return lpsz;
}

void CString::UnlockBuffer() {
  if (IsLocked()) GetData()->SetRefs(1);
}

// Wide system strings ------------------------------------------------------------------------

BSTR CString::AllocSysString() const {
  const int nLen = GetLength();
  int nWide = 0;
  if (nLen > 0) {
    nWide = MultiByteToWideChar(CP_ACP, 0, m_pchData, nLen, nullptr, 0);
    if (nWide <= 0) return nullptr;
  }
  BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(nWide));
  if (bstr && nWide > 0) MultiByteToWideChar(CP_ACP, 0, m_pchData, nLen, bstr, nWide);
  return bstr;
}

BSTR CString::SetSysString(BSTR* pbstr) const {
  if (!pbstr) return nullptr;
  BSTR bstrNew = AllocSysString();
  if (bstrNew) {
    SysFreeString(*pbstr);
    *pbstr = bstrNew;
  }
  return bstrNew;
}
