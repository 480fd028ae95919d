// The policy file forms of the INI document: reading, checking, decrypting and writing.
#include <ctime>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <mbstring.h>

#include "config/IniDocument.h"
#include "config/PolicyKey.h"
#include "foundation/KesFile.h"
#include "crypto/CryptService.h"

namespace {

const DWORD kHeaderLength = 12;  // magic, digest length, cipher-text length
const DWORD kMaxFileLength = 0x7FFFFFF0;
const int kSegmentSize = 8;  // unused by ECB
const char kHexDigits[] = "0123456789ABCDEF";

typedef std::vector<BYTE> CByteVector;
typedef std::unique_ptr<CryptBuffer, void (*)(CryptBuffer*)> CCryptBufferPtr;
typedef std::unique_ptr<CryptKey, void (*)(CryptKey*)> CCryptKeyPtr;

DWORD ReadLe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

void AppendLe32(CByteVector& bytes, DWORD dwValue) {
  for (int i = 0; i < 4; i++) bytes.push_back(static_cast<BYTE>(dwValue >> (8 * i)));
}

// SEED, ECB mode, PKCS #7 padding, keyed with the policy key's bytes.
bool SeedEcb(const CString& strKey, const BYTE* pData, DWORD nLength, bool bEncrypt,
             CByteVector& result) {
  // Owned so that a failing result.assign frees them too.
  const CCryptKeyPtr key(CryptNewKey(static_cast<LPCSTR>(strKey), strKey.GetLength(), NULL),
                         CryptFreeKey);
  const CCryptBufferPtr input(CryptNewBuffer(pData, static_cast<LONG>(nLength), NULL),
                              CryptFreeBuffer);
  CCryptBufferPtr output(NULL, CryptFreeBuffer);
  if (key && input) {
    output.reset(bEncrypt ? CryptEncrypt(eCryptCipherSeed, key.get(), NULL, input.get(),
                                         eCryptModeEcb, kSegmentSize, NULL)
                          : CryptDecrypt(eCryptCipherSeed, key.get(), NULL, input.get(),
                                         eCryptModeEcb, kSegmentSize, NULL));
  }
  if (!output) return false;
  result.assign(output->pbData, output->pbData + output->nLength);
  return true;
}

bool Has160(const BYTE* pData, DWORD nLength, BYTE (&digest)[eCryptHas160Size]) {
  CryptBuffer* pInput = CryptNewBuffer(pData, static_cast<LONG>(nLength), NULL);
  CryptBuffer* pDigest = pInput != NULL ? CryptDigest(eCryptDigestHas160, pInput, NULL) : NULL;
  const bool bDone = pDigest != NULL && pDigest->nLength >= eCryptHas160Size;
  if (bDone) memcpy(digest, pDigest->pbData, eCryptHas160Size);
  CryptFreeBuffer(pDigest);
  CryptFreeBuffer(pInput);
  return bDone;
}

// DES-CBC with the first 8 characters of the policy key and a zero vector.
bool DesCbc(const CString& strKey, const BYTE* pIn, BYTE* pOut, DWORD nLength, bool bEncrypt) {
  BYTE key[eCryptDesKeySize] = {};
  memcpy(key, static_cast<LPCSTR>(strKey),
         strKey.GetLength() < eCryptDesKeySize ? strKey.GetLength() : eCryptDesKeySize);
  BYTE iv[eCryptDesBlockSize] = {};
  const BOOL bDone = CryptDesCbc(key, iv, pIn, pOut, static_cast<LONG>(nLength), bEncrypt);
  return bDone != FALSE;
}

// Text up to its first zero byte.
CString TextOf(const BYTE* pData, DWORD nLength) {
  CString strText;
  if (nLength == 0) return strText;
  const BYTE* pZero = static_cast<const BYTE*>(memchr(pData, 0, nLength));
  const int nTextLength = static_cast<int>(pZero != NULL ? pZero - pData : nLength);
  if (nTextLength > 0) {
    memcpy(strText.GetBufferSetLength(nTextLength), pData, nTextLength);
    strText.ReleaseBuffer(nTextLength);
  }
  return strText;
}

bool IsTextForm(const BYTE* pData, DWORD nLength) {
  if (nLength < 16) return false;
  for (DWORD i = 0; i < nLength; i++) {
    const BYTE c = pData[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int HexValue(BYTE c) {
  const char* p = c != 0 ? strchr(kHexDigits, c) : NULL;
  return p != NULL ? static_cast<int>(p - kHexDigits) : -1;
}

EPolicyCheck DecodeTextForm(const BYTE* pData, DWORD nLength, const CString& strKey,
                            CString& strText) {
  if (nLength % 2 != 0) return ePolicyCheckHexDigits;
  CByteVector cipher(nLength / 2);
  for (DWORD i = 0; i < cipher.size(); i++) {
    const int nHigh = HexValue(pData[2 * i]), nLow = HexValue(pData[2 * i + 1]);
    if (nHigh < 0 || nLow < 0) return ePolicyCheckHexDigits;
    cipher[i] = static_cast<BYTE>(nHigh << 4 | nLow);
  }
  if (cipher.size() % eCryptDesBlockSize != 0) return ePolicyCheckBlockLength;
  CByteVector plain(cipher.size());
  if (!DesCbc(strKey, cipher.data(), plain.data(), static_cast<DWORD>(cipher.size()), false)) {
    return ePolicyCheckBlockLength;
  }
  const BYTE nPad = plain.back();
  if (nPad > eCryptDesBlockSize) return ePolicyCheckPadding;
  strText = TextOf(plain.data(), static_cast<DWORD>(plain.size() - nPad));
  return ePolicyCheckOk;
}

// The binary form's header and digest; the cipher text is then at kHeaderLength + D.
EPolicyCheck CheckBinaryForm(const BYTE* pData, DWORD nLength, DWORD& nCipherOffset,
                             DWORD& nCipherLength) {
  const DWORD nDigest = ReadLe32(pData + 4);
  nCipherLength = ReadLe32(pData + 8);
  if (nDigest < eCryptHas160Size ||
      static_cast<ULONGLONG>(kHeaderLength) + nDigest + nCipherLength > nLength) {
    return ePolicyCheckLengthFields;
  }
  nCipherOffset = kHeaderLength + nDigest;
  BYTE digest[eCryptHas160Size];
  if (!Has160(pData + nCipherOffset, nCipherLength, digest) ||
      memcmp(digest, pData + kHeaderLength, eCryptHas160Size) != 0) {
    return ePolicyCheckDigest;
  }
  return ePolicyCheckOk;
}

EPolicyCheck DecodeBinaryForm(const BYTE* pData, DWORD nCipherLength, const CString& strKey,
                              CString& strText) {
  CByteVector plain;
  if (!SeedEcb(strKey, pData, nCipherLength, false, plain)) return ePolicyCheckDecryption;
  strText = TextOf(plain.data(), static_cast<DWORD>(plain.size()));
  return ePolicyCheckOk;
}

// Recognises the form of a whole file, checks it and decrypts it.
EPolicyCheck DecodePolicyFile(const BYTE* pData, DWORD nLength, const CString& strKey,
                              CString& strText, DWORD& dwForm) {
  if (IsTextForm(pData, nLength)) {
    dwForm = ePolicyFormText;
    return DecodeTextForm(pData, nLength, strKey, strText);
  }
  dwForm = ePolicyFormNone;
  if (nLength < kHeaderLength || ReadLe32(pData) != ePolicyFormBinary) return ePolicyCheckForm;
  DWORD nCipherOffset = 0, nCipherLength = 0;
  const EPolicyCheck eCheck = CheckBinaryForm(pData, nLength, nCipherOffset, nCipherLength);
  if (eCheck != ePolicyCheckOk) return eCheck;
  dwForm = ePolicyFormBinary;
  return DecodeBinaryForm(pData + nCipherOffset, nCipherLength, strKey, strText);
}

bool EncodeTextForm(const CString& strText, const CString& strKey, CByteVector& file) {
  const DWORD nLength = strText.GetLength();
  const BYTE nPad = static_cast<BYTE>(eCryptDesBlockSize - nLength % eCryptDesBlockSize);
  const BYTE* pText = reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(strText));
  CByteVector plain(pText, pText + nLength);
  plain.resize(plain.size() + nPad, nPad);
  CByteVector cipher(plain.size());
  if (!DesCbc(strKey, plain.data(), cipher.data(), static_cast<DWORD>(plain.size()), true)) {
    return false;
  }
  file.clear();
  for (BYTE b : cipher) {
    file.push_back(kHexDigits[b >> 4]);
    file.push_back(kHexDigits[b & 0xF]);
  }
  return true;
}

bool EncodeBinaryForm(const CString& strText, const CString& strKey, CByteVector& file) {
  CByteVector cipher;
  BYTE digest[eCryptHas160Size];
  if (!SeedEcb(strKey, reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(strText)),
               strText.GetLength(), true, cipher) ||
      !Has160(cipher.data(), static_cast<DWORD>(cipher.size()), digest)) {
    return false;
  }
  file.clear();
  AppendLe32(file, ePolicyFormBinary);
  AppendLe32(file, eCryptHas160Size);
  AppendLe32(file, static_cast<DWORD>(cipher.size()));
  file.insert(file.end(), digest, digest + eCryptHas160Size);
  file.insert(file.end(), cipher.begin(), cipher.end());
  return true;
}

bool ReadWholeFile(LPCSTR lpszPath, CByteVector& content) {
  CKesFile file;
  if (!file.Open(lpszPath, CKesFile::modeRead | CKesFile::shareDenyWrite, NULL)) return false;
  bool bRead = false;
  try {
    const ULONGLONG nLength = file.GetLength();
    if (nLength <= kMaxFileLength) {
      content.assign(static_cast<size_t>(nLength), 0);
      bRead = file.Read(content.data(), static_cast<UINT>(nLength)) == nLength;
    }
    file.Close();
  } catch (CKesFileException* pException) {
    pException->Delete();
    file.Abort();
    bRead = false;
  }
  return bRead;
}

bool WriteWholeFile(LPCSTR lpszPath, UINT nFlags, const CByteVector& content) {
  CKesFile file;
  if (!file.Open(lpszPath, nFlags, NULL)) return false;
  try {
    file.Write(content.data(), static_cast<UINT>(content.size()));
    file.Close();
  } catch (CKesFileException* pException) {
    pException->Delete();
    file.Abort();
    return false;
  }
  return true;
}

bool IsDirectory(LPCSTR lpszPath) {
  const DWORD dwAttributes = GetFileAttributesA(lpszPath);
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The offset of the last path separator (a backslash, or a slash, which Windows takes as
// well), found character by character: a trail byte 0x5C of a double-byte character is none.
int LastSeparator(const CString& strPath) {
  const int nBackslash = strPath.ReverseFind('\\');
  const int nSlash = strPath.ReverseFind('/');
  return nBackslash > nSlash ? nBackslash : nSlash;
}

// Whether the text ends in a separator character (not in a double-byte character whose trail
// byte is 0x5C).
bool EndsInSeparator(const CString& strPath) {
  const int nLength = strPath.GetLength();
  if (nLength == 0) return false;
  const unsigned char* pStart =
      reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(strPath));
  const unsigned char* pLast = _mbsdec(pStart, pStart + nLength);
  return pLast != NULL && pLast == pStart + nLength - 1 && (*pLast == '\\' || *pLast == '/');
}

// Creates a directory and its missing parents, silently.
bool CreateDirectoryChain(CString strDir) {
  if (EndsInSeparator(strDir)) strDir = strDir.Left(strDir.GetLength() - 1);
  if (strDir.IsEmpty()) return false;
  if (CreateDirectoryA(strDir, NULL)) return true;
  const DWORD dwError = GetLastError();
  if (dwError == ERROR_ALREADY_EXISTS) return true;
  if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND) return false;
  const int nSlash = LastSeparator(strDir);
  if (nSlash <= 0 || !CreateDirectoryChain(strDir.Left(nSlash))) return false;
  return CreateDirectoryA(strDir, NULL) != FALSE;
}

// A local time stamp "year.month.day.hour.minute.second"; -1 when unreadable.
time_t ParseStamp(const CString& strStamp) {
  long long parts[6];
  int nParts = 0;
  int nStart = 0;
  while (nStart <= strStamp.GetLength() && nParts < 6) {
    int nDot = strStamp.Find('.', nStart);
    if (nDot < 0) nDot = strStamp.GetLength();
    if (nDot > nStart) parts[nParts++] = CIniDocument::ToInt(strStamp.Mid(nStart, nDot - nStart));
    nStart = nDot + 1;
  }
  if (nParts < 6) return -1;
  parts[0] -= 1900;  // years since 1900
  parts[1] -= 1;     // months from 0
  for (long long nPart : parts) {
    if (nPart < INT_MIN || nPart > INT_MAX) return -1;
  }
  struct tm when = {};
  when.tm_year = static_cast<int>(parts[0]);
  when.tm_mon = static_cast<int>(parts[1]);
  when.tm_mday = static_cast<int>(parts[2]);
  when.tm_hour = static_cast<int>(parts[3]);
  when.tm_min = static_cast<int>(parts[4]);
  when.tm_sec = static_cast<int>(parts[5]);
  when.tm_isdst = -1;  // the system decides
  return mktime(&when);
}

}  // namespace

LPCSTR GetPolicyCheckText(EPolicyCheck eCheck) {
  switch (eCheck) {
    case ePolicyCheckOk:
      return "accepted";
    case ePolicyCheckOpen:
      return "the file cannot be opened or read";
    case ePolicyCheckForm:
      return "neither form: not upper-case hexadecimal text of at least 16 characters, "
             "nor a binary file with its magic number";
    case ePolicyCheckHexDigits:
      return "text form: odd length or a character that is not an upper-case hexadecimal digit";
    case ePolicyCheckBlockLength:
      return "text form: length not a multiple of 8";
    case ePolicyCheckPadding:
      return "text form: bad padding";
    case ePolicyCheckLengthFields:
      return "binary form: length fields beyond the file or a digest shorter than 20";
    case ePolicyCheckDigest:
      return "binary form: digest mismatch";
    case ePolicyCheckDecryption:
      return "binary form: decryption failure";
  }
  return "unknown check";
}

CString CIniDocument::GetKey() const { return m_strKey.IsEmpty() ? GetPolicyKey() : m_strKey; }

int CIniDocument::Load(LPCSTR lpszPath, BOOL bDeleteAfterRead) {
  if (lpszPath == NULL) {
    m_eLoadCheck = ePolicyCheckOpen;
    return 0;
  }
  CByteVector content;
  if (!ReadWholeFile(lpszPath, content)) {
    m_eLoadCheck = ePolicyCheckOpen;
  } else {
    CString strText;
    m_eLoadCheck = DecodePolicyFile(content.data(), static_cast<DWORD>(content.size()), GetKey(),
                                    strText, m_dwForm);
    if (m_eLoadCheck == ePolicyCheckOk) SetText(strText);
  }
  if (bDeleteAfterRead) {
    SetFileAttributesA(lpszPath, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(lpszPath);
  }
  return m_eLoadCheck == ePolicyCheckOk ? 1 : 0;
}

int CIniDocument::Save(LPCSTR lpszPath, DWORD dwForm) {
  if (lpszPath == NULL) return 0;
  const CString strPath(lpszPath);
  const int nSlash = LastSeparator(strPath);
  if (nSlash >= 0) {
    const CString strDir = strPath.Left(nSlash + 1);
    if (!IsDirectory(strDir)) CreateDirectoryChain(strDir);
  }
  if (GetFileAttributesA(lpszPath) != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesA(lpszPath, FILE_ATTRIBUTE_NORMAL);
  }
  if (dwForm == ePolicyFormNone) dwForm = m_dwForm;
  CByteVector content;
  if (dwForm == ePolicyFormBinary) {
    if (!EncodeBinaryForm(m_strText, GetKey(), content)) return 0;
    return WriteWholeFile(
               lpszPath, CKesFile::modeCreate | CKesFile::modeWrite | CKesFile::typeBinary, content)
               ? 1
               : 0;
  }
  if (!EncodeTextForm(m_strText, GetKey(), content)) return 0;
  return WriteWholeFile(lpszPath, CKesFile::modeCreate | CKesFile::modeWrite, content) ? 1 : 0;
}

int CIniDocument::SaveStamped(LPCSTR lpszPath, BOOL bStamp, DWORD dwForm) {
  if (bStamp) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CString strStamp;
    strStamp.Format("%04d.%02d.%02d.%02d.%02d.%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                    now.wMinute, now.wSecond);
    SetString("common", "writetime", strStamp);
  }
  return Save(lpszPath, dwForm);
}

int CIniDocument::LoadFresh(LPCSTR lpszPath, BOOL bDeleteAfterRead, int nMaxAgeSeconds) {
  if (!Load(lpszPath, bDeleteAfterRead)) return 0;
  const CString strStamp = GetString("Common", "WriteTime", "");
  if (strStamp.IsEmpty()) return 0;
  const time_t stamp = ParseStamp(strStamp);
  if (stamp == static_cast<time_t>(-1)) return -1;
  return stamp >= time(NULL) - static_cast<time_t>(nMaxAgeSeconds) ? 1 : -1;
}
