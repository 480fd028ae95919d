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
    m_nChunkSize = 2 * k;
    m_nMaxDataLen = m_nChunkSize - 11;
    if (m_nMaxDataLen < 1) {
      m_strError.Format("e2e_modulus of %d digits leaves no room for data in a PKCS #1 block", k);
      return;
    }
    // A block starts with the digit 0x0002; a modulus whose top digit is below 3 could be
    // smaller than the block, and the server would decrypt something else.
    if (m_m.GetDigit(k - 1) < 3) {
      m_strError.Format("e2e_modulus top digit 0x%04x is below 3: PKCS #1 blocks would exceed it",
                        m_m.GetDigit(k - 1));
      return;
    }
  }
  m_barrett.emplace(m_m);
}
