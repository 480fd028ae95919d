#include "e2e/TextEncryption.h"

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/rand.h>
#endif

#include "diagnostics/LogReport.h"
#include "foundation/KesWipe.h"

namespace {

constexpr int kE2ESelectionLength = 12;
constexpr int kTovelSliceLength = 117;
// No intermediate text grows beyond this, whatever it is handed.
constexpr long long kMaxWorkLength = INT_MAX - 64;

// One report, also kept for the caller.
#define E2E_REPORT(level, pstrReport, message)                         \
  do {                                                                 \
    const CString strMessage_(message);                                \
    LOG_REPORT((level), true, "%s", static_cast<LPCSTR>(strMessage_)); \
    if ((pstrReport) != nullptr) *(pstrReport) = strMessage_;          \
  } while (0)

// The key parameters as the page gave them; a missing one is reported.
bool ReadKeyParams(const CE2EKeyParams& params, CString& strE, CString& strM, int& nMaxDigits,
                   CString* pstrReport) {
  if (!params.strPublicKey) {
    E2E_REPORT(eLogLevelError, pstrReport, "publickey is invalid");
    return false;
  }
  if (!params.strModulus) {
    E2E_REPORT(eLogLevelError, pstrReport, "modulus is invalid");
    return false;
  }
  if (!params.nMaxDigits) {
    E2E_REPORT(eLogLevelError, pstrReport, "modulus is invalid");
    return false;
  }
  strE = *params.strPublicKey;
  strM = *params.strModulus;
  nMaxDigits = *params.nMaxDigits;
  return true;
}

// The last valid key of each scheme with the parameters it was built from: a page reads
// several fields with one key, and the key's set-up costs more than a block.
struct CKeyCache {
  std::mutex lock;
  struct CEntry {
    CString strE, strM;
    int nMaxDigits = 0;
    std::shared_ptr<const CRsaKey> pKey;
  } entries[2];
};

CKeyCache& GetKeyCache() {
  static CKeyCache cache;
  return cache;
}

// Sets the capacity and builds the key, or takes it from the cache; an unusable key is
// reported.
std::shared_ptr<const CRsaKey> BuildKey(CRsaKey::EVariant eVariant, const CE2EKeyParams& params,
                                        CString* pstrReport) {
  CString strE, strM;
  int nMaxDigits = 0;
  if (!ReadKeyParams(params, strE, strM, nMaxDigits, pstrReport)) return nullptr;
  CKeyCache& cache = GetKeyCache();
  CKeyCache::CEntry& entry = cache.entries[eVariant == CRsaKey::ePlain ? 0 : 1];
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (entry.pKey && entry.nMaxDigits == nMaxDigits && entry.strE == strE &&
        entry.strM == strM) {
      CBigInt::SetMaxDigitCount(entry.pKey->GetDigitCapacity());
      return entry.pKey;
    }
  }
  CBigInt::SetMaxDigitCount(nMaxDigits);
  auto pKey = std::make_shared<const CRsaKey>(eVariant, strE, CString(), strM);
  if (!pKey->IsValid()) {
    E2E_REPORT(eLogLevelError, pstrReport, pKey->GetError());
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(cache.lock);
  entry.strE = strE;
  entry.strM = strM;
  entry.nMaxDigits = nMaxDigits;
  entry.pKey = pKey;
  return pKey;
}

// A typed text longer than any field holds is refused before anything is encrypted.
bool TextWithinBound(const CString& strInput, CString* pstrReport) {
  if (strInput.GetLength() <= kMaxTextLength) return true;
  CString strMessage;
  strMessage.Format("text of %d bytes is longer than %d", strInput.GetLength(), kMaxTextLength);
  E2E_REPORT(eLogLevelError, pstrReport, strMessage);
  return false;
}

const unsigned char* Bytes(const CString& str) {
  return reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(str));
}

// Bytes from the system's cryptographically secure source.
bool FillRandom(unsigned char* p, int nCount) {
#if defined(_WIN32)
  return BCryptGenRandom(nullptr, p, static_cast<ULONG>(nCount),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  return RAND_bytes(p, nCount) == 1;
#endif
}

// Random bytes, none of them zero.
bool FillNonZeroRandom(unsigned char* p, int nCount) {
  while (nCount > 0) {
    if (!FillRandom(p, nCount)) return false;
    int nKept = 0;
    for (int i = 0; i < nCount; ++i) {
      if (p[i] != 0) p[nKept++] = p[i];
    }
    p += nKept;
    nCount -= nKept;
  }
  return true;
}

}  // namespace

int MaxDigitsFromDouble(double dValue) {
  if (std::isnan(dValue)) return 0;
  if (dValue >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (dValue <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(dValue);
}

CString SelectAndMark(const CString& strInput, int nOrder, int nChunkSize) {
  const int nLength = strInput.GetLength();
  int nFirst = 0;
  int nCount = 0;
  if (nLength <= kE2ESelectionLength || nOrder == 1) {
    nCount = nLength < kE2ESelectionLength ? nLength : kE2ESelectionLength;
  } else if (nOrder == 2) {
    nFirst = kE2ESelectionLength;
    nCount = nLength - kE2ESelectionLength;
  }
  if (nCount == 0) return CString();

  const bool bMarks = nChunkSize > 0;
  const bool bEndMark = !bMarks || (static_cast<long long>(nCount) + 1) % nChunkSize != 0;
  const long long nMarkedWide =
      static_cast<long long>(nCount) + (bMarks ? nCount / nChunkSize : 0) + (bEndMark ? 1 : 0);
  if (nMarkedWide > kMaxWorkLength) {
    LOG_ASSERT(nMarkedWide <= kMaxWorkLength);
    return CString();
  }
  const int nMarked = static_cast<int>(nMarkedWide);
  CString strMarked;
  LPSTR p = strMarked.GetBufferSetLength(nMarked);
  LPCSTR pszInput = strInput;
  for (int k = 1; k <= nCount; ++k) {
    if (bMarks && k % nChunkSize == 0) *p++ = 0x01;
    *p++ = pszInput[nFirst + k - 1];
  }
  if (bEndMark) *p++ = 0x01;
  strMarked.ReleaseBuffer(nMarked);
  return strMarked;
}

CString EncryptBlocksPlain(const CRsaKey& key, const CString& strBytes) {
  if (!key.IsValid() || CBigInt::GetMaxDigitCount() <= 0) {
    LOG_ASSERT(key.IsValid() && CBigInt::GetMaxDigitCount() > 0);
    return CString();
  }
  const int nChunk = key.GetChunkSize();
  const int nLength = strBytes.GetLength();
  const unsigned char* pBytes = Bytes(strBytes);
  auto byteAt = [&](int i) -> uint32_t { return i < nLength ? pBytes[i] : 0; };

  CString strOutput;
  for (int nStart = 0; nStart < nLength; nStart += nChunk) {
    CBigInt block;
    for (int j = 0; j < nChunk / 2; ++j) {
      block.SetDigit(j, byteAt(nStart + 2 * j) | (byteAt(nStart + 2 * j + 1) << 8));
    }
    if (nStart > 0) strOutput += ' ';
    strOutput += CBigInt::ToDecimal(key.GetBarrett().PowMod(block, key.GetE()));
  }
  return strOutput;
}

CString EncryptBlocksPkcs1(const CRsaKey& key, const CString& strBytes) {
  if (!key.IsValid() || key.GetMaxDataLen() < 1) {
    LOG_ASSERT(key.IsValid() && key.GetMaxDataLen() >= 1);
    return CString();
  }
  const int nChunk = key.GetChunkSize();
  const int nMaxData = key.GetMaxDataLen();
  const int nLength = strBytes.GetLength();
  const unsigned char* pBytes = Bytes(strBytes);
  std::vector<unsigned char, CKesWipingAllocator<unsigned char>> block(nChunk);

  CString strOutput;
  for (int nStart = 0; nStart < nLength; nStart += nMaxData) {
    const int nData = nLength - nStart < nMaxData ? nLength - nStart : nMaxData;
    const int nPadding = nChunk - nData - 3;
    block[0] = 0x00;
    block[1] = 0x02;
    if (!FillNonZeroRandom(&block[2], nPadding)) {
      LOG_ERROR("%s", "no random bytes");
      return CString();
    }
    block[2 + nPadding] = 0x00;
    for (int i = 0; i < nData; ++i) block[3 + nPadding + i] = pBytes[nStart + i];

    // Big-endian block: digit 0 holds the last two bytes; with an odd length the top digit
    // holds the first byte alone.
    CBigInt x;
    for (int j = 0; j < (nChunk + 1) / 2; ++j) {
      const int nLow = nChunk - 1 - 2 * j;
      x.SetDigit(j, block[nLow] | (nLow > 0 ? block[nLow - 1] << 8 : 0));
    }
    if (nStart > 0) strOutput += ' ';
    strOutput += CBigInt::ToHex(key.GetBarrett().PowMod(x, key.GetE()));
  }
  return strOutput;
}

CString Base64Encode(const CString& strBytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const int nLength = strBytes.GetLength();
  const unsigned char* p = Bytes(strBytes);
  const long long nOutputWide = (static_cast<long long>(nLength) + 2) / 3 * 4;
  CString strOutput;
  if (nOutputWide > kMaxWorkLength) {
    LOG_ASSERT(nOutputWide <= kMaxWorkLength);
    return strOutput;
  }
  const int nOutput = static_cast<int>(nOutputWide);
  if (nOutput == 0) return strOutput;
  LPSTR q = strOutput.GetBufferSetLength(nOutput);
  for (int i = 0; i < nLength; i += 3) {
    const int nLeft = nLength - i;
    const uint32_t v = (p[i] << 16) | (nLeft > 1 ? p[i + 1] << 8 : 0) | (nLeft > 2 ? p[i + 2] : 0);
    *q++ = kAlphabet[(v >> 18) & 0x3F];
    *q++ = kAlphabet[(v >> 12) & 0x3F];
    *q++ = nLeft > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    *q++ = nLeft > 2 ? kAlphabet[v & 0x3F] : '=';
  }
  strOutput.ReleaseBuffer(nOutput);
  return strOutput;
}

CString EncryptE2E(const CString& strInput, int nOrder, const CE2EKeyParams& params,
                   CString* pstrReport) {
  if (strInput.IsEmpty()) E2E_REPORT(eLogLevelAssertion, pstrReport, "FALSE == strInput.IsEmpty()");
  if (nOrder != 1 && nOrder != 2) {
    E2E_REPORT(eLogLevelAssertion, pstrReport, "nOrder == 1 || nOrder == 2");
  }
  if (strInput.IsEmpty() || !TextWithinBound(strInput, pstrReport)) return CString();

  const std::shared_ptr<const CRsaKey> key = BuildKey(CRsaKey::ePlain, params, pstrReport);
  if (!key) return CString();
  const CString strMarked = SelectAndMark(strInput, nOrder, key->GetChunkSize());
  if (strMarked.IsEmpty()) return CString();
  return EncryptBlocksPlain(*key, strMarked);
}

CString EncryptTovel(const CString& strInput, const CE2EKeyParams& params, CString* pstrReport) {
  if (strInput.IsEmpty()) {
    E2E_REPORT(eLogLevelAssertion, pstrReport, "FALSE == strInput.IsEmpty()");
    return CString();
  }
  if (!TextWithinBound(strInput, pstrReport)) return CString();
  const std::shared_ptr<const CRsaKey> key = BuildKey(CRsaKey::ePkcs1, params, pstrReport);
  if (!key) return CString();

  const CString strBase64 = Base64Encode(strInput);
  if (strBase64.IsEmpty()) return CString();
  CString strOutput;
  for (int nStart = 0; nStart < strBase64.GetLength(); nStart += kTovelSliceLength) {
    const CString strBlocks = EncryptBlocksPkcs1(*key, strBase64.Mid(nStart, kTovelSliceLength));
    if (strBlocks.IsEmpty()) {
      E2E_REPORT(eLogLevelError, pstrReport, "EncryptTovel failed");
      return CString();
    }
    if (nStart > 0) strOutput += ' ';
    strOutput += strBlocks;
  }
  return strOutput;
}
