#include "e2e/RsaKey.h"

CRsaKey::CRsaKey(EVariant eVariant, const CString& strEHex, const CString& /*strDHex*/,
                 const CString& strMHex)
    : m_eVariant(eVariant), m_nChunkSize(0), m_nMaxDataLen(0) {
  const int nMaxDigits = CBigInt::GetMaxDigitCount();
  if (nMaxDigits <= 0) {
    m_strError.Format("e2e_maxdigits %d is not a positive digit count", nMaxDigits);
    return;
  }
  if (nMaxDigits > CBigInt::kDigitLimit) {
    m_strError.Format("e2e_maxdigits %d is above the limit of %d digits", nMaxDigits,
                      CBigInt::kDigitLimit);
    return;
  }
  if (strEHex.GetLength() > 4 * nMaxDigits) {
    m_strError.Format("e2e_publickey has %d characters, more than 4 per digit of e2e_maxdigits %d",
                      strEHex.GetLength(), nMaxDigits);
    return;
  }
  if (strMHex.GetLength() > 4 * nMaxDigits) {
    m_strError.Format("e2e_modulus has %d characters, more than 4 per digit of e2e_maxdigits %d",
                      strMHex.GetLength(), nMaxDigits);
    return;
  }

  m_e = CBigInt::FromHex(strEHex);
  m_m = CBigInt::FromHex(strMHex);
  if (m_m.IsZero()) {
    m_strError = "e2e_modulus is zero";
    return;
  }
  if (m_e.IsZero()) {
    m_strError = "e2e_publickey is zero";
    return;
  }
  const int k = CBigInt::HighIndex(m_m) + 1;
  if (nMaxDigits < 2 * k + 2) {
    m_strError.Format("e2e_maxdigits %d is below %d, the least for a modulus of %d digits",
                      nMaxDigits, 2 * k + 2, k);
    return;
  }
  if (eVariant == ePlain) {
    m_nChunkSize = 2 * (k - 1);
    if (m_nChunkSize <= 0) {
      m_strError = "e2e_modulus of one 16-bit digit leaves no room for text in a block";
      return;
    }
  } else {
    // PKCS #1 v1.5: a block has exactly the modulus's byte length, so it starts 00 02 and
    // stays below the modulus.
    m_nChunkSize = (CBigInt::BitCount(m_m) + 7) / 8;
    m_nMaxDataLen = m_nChunkSize - 11;
    if (m_nMaxDataLen < 1) {
      m_strError.Format("e2e_modulus of %d bytes leaves no room for data in a PKCS #1 block",
                        m_nChunkSize);
      return;
    }
  }
  m_barrett.emplace(m_m);
}
