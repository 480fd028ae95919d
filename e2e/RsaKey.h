// RSA public key for the two text encryption schemes.
#pragma once

#include <optional>

#include "e2e/BigInt.h"
#include "foundation/KesString.h"

// The rule for a public key that a page hands over: an odd exponent of at least 65,537 and
// below 2^256 (the public-exponent range of NIST SP 800-56B), an odd modulus of 1,024 to
// 16,384 bits. Empty when the key passes, else the reason.
constexpr int kMinModulusBits = 1024;
constexpr int kMaxModulusBits = 16384;
constexpr int kMaxExponentBits = 256;
CString CheckPublicKey(const CBigInt& e, const CBigInt& m);

class CRsaKey {
 public:
  enum EVariant {
    ePlain,  // unpadded blocks of 2 * HighIndex(m) bytes
    ePkcs1,  // PKCS #1 v1.5 blocks of the modulus's byte length, 11 of them padding
  };

  enum ERule {
    eStandardKeys,  // the public-key rule of CheckPublicKey as well
    eAnyKey,        // only what the arithmetic needs (tests of small blocks)
  };

  // Parses the hexadecimal exponent and modulus under the digit capacity in force (the caller
  // sets it first); the private exponent text is ignored. A key the arithmetic cannot serve
  // (capacity not positive, above the limit or below 2k + 2, text longer than 4 digits per
  // cell, zero modulus or exponent, no room for data in a block) or, with eStandardKeys, one
  // that CheckPublicKey refuses is invalid: GetError says why. The rule is checked before any
  // work that grows with the key. A capacity above what the key needs is lowered to it
  // (2k + 2, or e's digits when more): the results are the same, the work is not.
  CRsaKey(EVariant eVariant, const CString& strEHex, const CString& strDHex,
          const CString& strMHex, ERule eRule = eStandardKeys);

  bool IsValid() const { return m_strError.IsEmpty(); }
  const CString& GetError() const { return m_strError; }

  EVariant GetVariant() const { return m_eVariant; }
  const CBigInt& GetE() const { return m_e; }
  const CBigInt& GetM() const { return m_m; }
  int GetChunkSize() const { return m_nChunkSize; }
  // The digit capacity its numbers were made with; set it again before using the key.
  int GetDigitCapacity() const { return m_nDigitCapacity; }
  int GetMaxDataLen() const { return m_nMaxDataLen; }
  // Only for a valid key.
  const CBarrettContext& GetBarrett() const { return *m_barrett; }

 private:
  // Declared first: the capacity the page set. The numbers below are parsed with no more
  // cells than their texts need.
  int m_nPageDigits;
  EVariant m_eVariant;
  CBigInt m_e;
  CBigInt m_d;  // always zero
  CBigInt m_m;
  int m_nChunkSize;
  int m_nMaxDataLen;  // PKCS variant only
  int m_nDigitCapacity;
  std::optional<CBarrettContext> m_barrett;
  CString m_strError;
};
