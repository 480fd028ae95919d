#include "e2e/RsaKey.h"

#include <algorithm>

CString CheckPublicKey(const CBigInt& e, const CBigInt& m) {
  CString strError;
  const int nModulusBits = CBigInt::BitCount(m);
  if (e.IsNegative() || m.IsNegative()) {
    strError = "e2e_publickey or e2e_modulus is negative";
  } else if ((e.GetDigit(0) & 1) == 0) {
    strError = "e2e_publickey is even";
  } else if (CBigInt::BitCount(e) < 17) {  // 65,537 is the least odd number of 17 bits
    strError.Format("e2e_publickey %s is below 65537", static_cast<LPCSTR>(CBigInt::ToDecimal(e)));
  } else if (CBigInt::BitCount(e) > kMaxExponentBits) {
    strError.Format("e2e_publickey has %d bits, not below 2^%d", CBigInt::BitCount(e),
                    kMaxExponentBits);
  } else if ((m.GetDigit(0) & 1) == 0) {
    strError = "e2e_modulus is even";
  } else if (nModulusBits < kMinModulusBits) {
    strError.Format("e2e_modulus has %d bits, fewer than %d", nModulusBits, kMinModulusBits);
  } else if (nModulusBits > kMaxModulusBits) {
    strError.Format("e2e_modulus has %d bits, more than %d", nModulusBits, kMaxModulusBits);
  }
  return strError;
}

namespace {

// The capacity in force; while it is usable, the capacity is lowered for parsing to what the
// two texts need (4 characters a digit), which gives the same numbers with less work.
int LowerCapacityForParsing(const CString& strEHex, const CString& strMHex) {
  const int nMaxDigits = CBigInt::GetMaxDigitCount();
  if (nMaxDigits <= 0 || nMaxDigits > CBigInt::kDigitLimit) return nMaxDigits;
  const int nTextDigits =
      (std::max({strEHex.GetLength(), strMHex.GetLength(), 4}) + 3) / 4;
  if (nTextDigits < nMaxDigits) CBigInt::SetMaxDigitCount(nTextDigits);
  return nMaxDigits;
}

}  // namespace

CRsaKey::CRsaKey(EVariant eVariant, const CString& strEHex, const CString& /*strDHex*/,
                 const CString& strMHex, ERule eRule)
    : m_nPageDigits(LowerCapacityForParsing(strEHex, strMHex)),
      m_eVariant(eVariant),
      m_nChunkSize(0),
      m_nMaxDataLen(0),
      m_nDigitCapacity(m_nPageDigits) {
  const int nMaxDigits = m_nPageDigits;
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
  if (eRule == eStandardKeys) {
    m_strError = CheckPublicKey(m_e, m_m);
    if (!m_strError.IsEmpty()) return;
  }
  const int k = CBigInt::HighIndex(m_m) + 1;
  if (nMaxDigits < 2 * k + 2) {
    m_strError.Format("e2e_maxdigits %d is below %d, the least for a modulus of %d digits",
                      nMaxDigits, 2 * k + 2, k);
    return;
  }
  // Every number the key's arithmetic makes has the capacity's cells: no more than it needs.
  const int nNeeded = std::max(2 * k + 2, CBigInt::HighIndex(m_e) + 1);
  CBigInt::SetMaxDigitCount(nNeeded);
  m_nDigitCapacity = nNeeded;
  m_e = CBigInt::Copy(m_e);
  m_m = CBigInt::Copy(m_m);
  m_d = CBigInt();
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
