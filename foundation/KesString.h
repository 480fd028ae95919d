// CString: reference-counted multibyte text in the ANSI code page, copy on write.
//
// A CString is one pointer to its first character. In front of the characters lies a
// CStringData header; a zero byte follows them. Copies share the buffer until one of them
// changes (interlocked counts, so copies may travel between threads). Double-byte characters
// of the ANSI code page are searched, trimmed and case-changed as units.
#pragma once

#include <cstdarg>
#include <cstring>

#include <windows.h>
#include <oleauto.h>

// The header in front of the characters; its layout is read by the protection engine.
struct CStringData {
  LONG nRefs;        // -1: the shared empty string, or a buffer locked by its owner
  INT nDataLength;   // bytes, without the terminator
  INT nAllocLength;  // capacity in bytes, without the terminator

  LPSTR data() { return reinterpret_cast<LPSTR>(this + 1); }
  // Other threads change the count of a shared buffer: it is read and set atomically.
  LONG Refs() const { return __atomic_load_n(&nRefs, __ATOMIC_ACQUIRE); }
  void SetRefs(LONG n) { __atomic_store_n(&nRefs, n, __ATOMIC_RELEASE); }
};
static_assert(sizeof(CStringData) == 12, "three 32-bit fields");

class CString {
 public:
  CString();
  CString(const CString& stringSrc);
  CString(CString&& stringSrc) noexcept;
  CString(char ch, int nRepeat = 1);
  // Null gives the empty string.
  CString(LPCSTR lpsz);
  CString(LPCSTR lpch, int nLength);
  CString(const unsigned char* psz);
  // Wide text, converted to the ANSI code page.
  CString(LPCWSTR lpsz);
  CString(LPCWSTR lpwch, int nLength);
  ~CString();

  // Length in bytes; capacity of the current buffer.
  int GetLength() const { return GetData()->nDataLength; }
  int GetAllocLength() const { return GetData()->nAllocLength; }
  BOOL IsEmpty() const { return GetData()->nDataLength == 0; }
  void Empty();

  // One byte; out of range reads 0 and writes nothing.
  char GetAt(int nIndex) const;
  char operator[](int nIndex) const { return GetAt(nIndex); }
  void SetAt(int nIndex, char ch);
  operator LPCSTR() const { return m_pchData; }
  LPCSTR GetString() const { return m_pchData; }

  const CString& operator=(const CString& stringSrc);
  const CString& operator=(CString&& stringSrc) noexcept;
  const CString& operator=(char ch);
  const CString& operator=(LPCSTR lpsz);
  const CString& operator=(const unsigned char* psz);
  const CString& operator=(LPCWSTR lpsz);

  const CString& operator+=(const CString& string) {
    Append(string.GetLength(), string.m_pchData);
    return *this;
  }
  const CString& operator+=(char ch) {
    Append(1, &ch);
    return *this;
  }
  const CString& operator+=(LPCSTR lpsz) {
    Append(lpsz ? static_cast<int>(strlen(lpsz)) : 0, lpsz);
    return *this;
  }

  friend CString operator+(const CString& string1, const CString& string2);
  friend CString operator+(const CString& string, char ch);
  friend CString operator+(char ch, const CString& string);
  friend CString operator+(const CString& string, LPCSTR lpsz);
  friend CString operator+(LPCSTR lpsz, const CString& string);

  // strcmp order; case-insensitive (single-byte letters); collation of the C locale.
  int Compare(LPCSTR lpsz) const;
  int CompareNoCase(LPCSTR lpsz) const;
  int Collate(LPCSTR lpsz) const;
  int CollateNoCase(LPCSTR lpsz) const;

  // Parts; counts and positions are clamped to the text.
  CString Mid(int nFirst, int nCount) const;
  CString Mid(int nFirst) const;
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  // The leading characters that are (not) in the set.
  CString SpanIncluding(LPCSTR lpszCharSet) const;
  CString SpanExcluding(LPCSTR lpszCharSet) const;

  // Case of single-byte letters; reversal keeps each double-byte character whole.
  void MakeUpper();
  void MakeLower();
  void MakeReverse();

  // Counts of replaced or removed characters or texts.
  int Replace(char chOld, char chNew);
  int Replace(LPCSTR lpszOld, LPCSTR lpszNew);
  int Remove(char chRemove);
  // New length.
  int Insert(int nIndex, char ch);
  int Insert(int nIndex, LPCSTR pstr);
  int Delete(int nIndex, int nCount = 1);

  // White space, one character, or any character of a set.
  void TrimRight();
  void TrimRight(char chTarget);
  void TrimRight(LPCSTR lpszTargets);
  void TrimLeft();
  void TrimLeft(char chTarget);
  void TrimLeft(LPCSTR lpszTargets);
  void Trim();
  void Trim(char chTarget);
  void Trim(LPCSTR lpszTargets);

  // Byte position of a whole character or text, or -1.
  int Find(char ch) const;
  int Find(char ch, int nStart) const;
  int Find(LPCSTR lpszSub) const;
  int Find(LPCSTR lpszSub, int nStart) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR lpszCharSet) const;

  // printf rules, any length.
  void Format(LPCSTR lpszFormat, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(LPCSTR lpszFormat, va_list argList) __attribute__((format(printf, 2, 0)));

  // A private buffer for at least nMinBufLength bytes plus the terminator; ReleaseBuffer sets
  // the length (-1: up to the first zero byte).
  LPSTR GetBuffer(int nMinBufLength);
  void ReleaseBuffer(int nNewLength = -1);
  LPSTR GetBufferSetLength(int nNewLength);
  void FreeExtra();
  // A locked buffer is never shared: copies of it copy the text.
  LPSTR LockBuffer();
  void UnlockBuffer();

  // A new BSTR with the text converted from the ANSI code page; null on failure.
  BSTR AllocSysString() const;
  BSTR SetSysString(BSTR* pbstr) const;

  // Loads a string resource of the resource module (see SetResourceHandle) or of hInstance.
  BOOL LoadString(UINT nID);
  BOOL LoadString(HINSTANCE hInstance, UINT nID);
  // The module LoadString(nID) reads; null (the default) is the process's main module.
  static void SetResourceHandle(HINSTANCE hInstance);
  static HINSTANCE GetResourceHandle();

 protected:
  CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pchData) - 1; }
  void Init();
  void AllocBuffer(int nLen);
  void AssignWide(LPCWSTR lpwch, int nLength);
  int InsertBytes(int nIndex, LPCSTR lpch, int nCount);
  BOOL IsLocked() const;
  void AssignCopy(int nSrcLen, LPCSTR lpszSrcData);
  void ConcatCopy(int nSrc1Len, LPCSTR lpszSrc1Data, int nSrc2Len, LPCSTR lpszSrc2Data);
  void ConcatInPlace(int nSrcLen, LPCSTR lpszSrcData);
  // Appends in place when the private buffer has room (the common case), else ConcatInPlace.
  void Append(int nSrcLen, LPCSTR lpszSrcData) {
    CStringData* pData = GetData();
    if (nSrcLen > 0 && pData->Refs() == 1 && nSrcLen <= pData->nAllocLength - pData->nDataLength) {
      memcpy(m_pchData + pData->nDataLength, lpszSrcData, static_cast<size_t>(nSrcLen));
      pData->nDataLength += nSrcLen;
      m_pchData[pData->nDataLength] = '\0';
    } else {
      ConcatInPlace(nSrcLen, lpszSrcData);
    }
  }
  void CopyBeforeWrite();
  void AllocBeforeWrite(int nLen);
  void Release();
  void Attach(CStringData* pData);
  void TrimRightFrom(LPCSTR lpszTrimStart);
  void TrimLeftTo(LPCSTR lpszKeepStart);
  BOOL OwnsText(LPCSTR lpsz) const;
  static void Release(CStringData* pData);
  // A private buffer holding nLen bytes (its terminator set) with room for nCapacity.
  static CStringData* NewData(int nLen, int nCapacity = 0);
  static void FreeData(CStringData* pData);
  static int SafeStrlen(LPCSTR lpsz);

  LPSTR m_pchData;
};
static_assert(sizeof(CString) == sizeof(void*), "one pointer to the characters");

bool operator==(const CString& s1, const CString& s2);
bool operator==(const CString& s1, LPCSTR s2);
bool operator==(LPCSTR s1, const CString& s2);
bool operator!=(const CString& s1, const CString& s2);
bool operator!=(const CString& s1, LPCSTR s2);
bool operator!=(LPCSTR s1, const CString& s2);
bool operator<(const CString& s1, const CString& s2);
bool operator<(const CString& s1, LPCSTR s2);
bool operator<(LPCSTR s1, const CString& s2);
bool operator>(const CString& s1, const CString& s2);
bool operator>(const CString& s1, LPCSTR s2);
bool operator>(LPCSTR s1, const CString& s2);
bool operator<=(const CString& s1, const CString& s2);
bool operator<=(const CString& s1, LPCSTR s2);
bool operator<=(LPCSTR s1, const CString& s2);
bool operator>=(const CString& s1, const CString& s2);
bool operator>=(const CString& s1, LPCSTR s2);
bool operator>=(LPCSTR s1, const CString& s2);
