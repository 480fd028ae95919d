// RSA public key for the two text encryption schemes.
#pragma once

#include <optional>

#include "e2e/BigInt.h"
#include "foundation/KesString.h"

class CRsaKey {
 public:
  enum EVariant {
    ePlain,  // unpadded blocks of 2 * HighIndex(m) bytes
    ePkcs1,  // PKCS #1 v1.5 blocks of the modulus's byte length, 11 of them padding
  };

  // Parses the hexadecimal exponent and modulus under the digit capacity in force (the caller
  // sets it first); the private exponent text is ignored. A key the arithmetic cannot serve
  // (capacity not positive, above the limit or below 2k + 2, text longer than 4 digits per
  // cell, zero modulus or exponent, no room for data in a block) is invalid: GetError says why.
  CRsaKey(EVariant eVariant, const CString& strEHex, const CString& strDHex,
          const CString& strMHex);

  bool IsValid() const { return m_strError.IsEmpty(); }
  const CString& GetError() const { return m_strError; }

  EVariant GetVariant() const { return m_eVariant; }
  const CBigInt& GetE() const { return m_e; }
  const CBigInt& GetM() const { return m_m; }
  int GetChunkSize() const { return m_nChunkSize; }
  int GetMaxDataLen() const { return m_nMaxDataLen; }
  // Only for a valid key.
  const CBarrettContext& GetBarrett() const { return *m_barrett; }

 private:
  EVariant m_eVariant;
  CBigInt m_e;
  CBigInt m_d;  // always zero
  CBigInt m_m;
  int m_nChunkSize;
  int m_nMaxDataLen;  // PKCS variant only
  std::optional<CBarrettContext> m_barrett;
  CString m_strError;
};
