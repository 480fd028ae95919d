#include "e2e/BigInt.h"

#include <algorithm>
#include <climits>

#include "e2e/MontgomeryModulus.h"

namespace {

struct CBigIntSettings {
  int m_nMaxDigits = 0;
};

CBigIntSettings& GetSettings() {
  static CBigIntSettings settings;
  return settings;
}

int GetAllocDigitCount() { return std::clamp(GetSettings().m_nMaxDigits, 0, CBigInt::kDigitLimit); }

// Magnitude digits 0..HighIndex of x.
std::vector<uint32_t> Magnitude(const CBigInt& x) {
  const int n = CBigInt::HighIndex(x) + 1;
  std::vector<uint32_t> digits(n);
  for (int i = 0; i < n; ++i) digits[i] = x.GetDigit(i);
  return digits;
}

CBigInt FromDigits(const std::vector<uint32_t>& digits, bool bNegative) {
  CBigInt result;
  const int n = std::min(result.GetDigitCount(), static_cast<int>(digits.size()));
  for (int i = 0; i < n; ++i) result.SetDigit(i, digits[i]);
  result.SetNegative(bNegative);
  return result;
}

CBigInt AddSigned(const CBigInt& x, const CBigInt& y, bool bYNegative);

// x - y where y carries the sign bYNegative.
CBigInt SubtractSigned(const CBigInt& x, const CBigInt& y, bool bYNegative) {
  if (x.IsNegative() != bYNegative) return AddSigned(x, y, !bYNegative);
  CBigInt result;
  const int n = result.GetDigitCount();
  int borrow = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t d = static_cast<int64_t>(x.GetDigit(i)) - y.GetDigit(i) - borrow;
    result.SetDigit(i, static_cast<uint32_t>(d & 0xFFFF));
    borrow = d < 0 ? 1 : 0;
  }
  if (borrow) {
    borrow = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t d = 0 - static_cast<int64_t>(result.GetDigit(i)) - borrow;
      result.SetDigit(i, static_cast<uint32_t>(d & 0xFFFF));
      borrow = d < 0 ? 1 : 0;
    }
    result.SetNegative(!x.IsNegative());
  } else {
    result.SetNegative(x.IsNegative());
  }
  return result;
}

// x + y where y carries the sign bYNegative.
CBigInt AddSigned(const CBigInt& x, const CBigInt& y, bool bYNegative) {
  if (x.IsNegative() != bYNegative) return SubtractSigned(x, y, !bYNegative);
  CBigInt result;
  uint32_t carry = 0;
  for (int i = 0; i < result.GetDigitCount(); ++i) {
    const uint32_t s = x.GetDigit(i) + y.GetDigit(i) + carry;
    result.SetDigit(i, s & 0xFFFF);
    carry = s >> 16;
  }
  result.SetNegative(x.IsNegative());
  return result;
}

// Quotient and remainder of magnitudes, v non-zero and without leading zero digits.
void DivideMagnitudes(const std::vector<uint32_t>& u, const std::vector<uint32_t>& v,
                      std::vector<uint32_t>& q, std::vector<uint32_t>& r) {
  const int n = static_cast<int>(v.size());
  const int m = static_cast<int>(u.size());
  if (m < n) {
    q.assign(1, 0);
    r = u;
    return;
  }
  q.assign(m - n + 1, 0);
  if (n == 1) {
    uint32_t rest = 0;
    for (int i = m - 1; i >= 0; --i) {
      const uint32_t cur = (rest << 16) | u[i];
      q[i] = cur / v[0];
      rest = cur % v[0];
    }
    r.assign(1, rest);
    return;
  }
  // Normalise so that the divisor's top digit has its high bit set.
  int shift = 0;
  while ((v[n - 1] << shift & 0x8000) == 0) ++shift;
  std::vector<uint32_t> vn(n), un(m + 1);
  for (int i = n - 1; i > 0; --i) vn[i] = ((v[i] << shift) | (v[i - 1] >> (16 - shift))) & 0xFFFF;
  vn[0] = (v[0] << shift) & 0xFFFF;
  un[m] = u[m - 1] >> (16 - shift);
  for (int i = m - 1; i > 0; --i) un[i] = ((u[i] << shift) | (u[i - 1] >> (16 - shift))) & 0xFFFF;
  un[0] = (u[0] << shift) & 0xFFFF;

  for (int j = m - n; j >= 0; --j) {
    const uint32_t top = (un[j + n] << 16) | un[j + n - 1];
    uint64_t qhat = top / vn[n - 1];
    uint64_t rhat = top % vn[n - 1];
    while (qhat > 0xFFFF || qhat * vn[n - 2] > ((rhat << 16) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat > 0xFFFF) break;
    }
    int64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t p = static_cast<uint32_t>(qhat) * vn[i];
      const int64_t t = static_cast<int64_t>(un[i + j]) - borrow - (p & 0xFFFF);
      un[i + j] = static_cast<uint32_t>(t & 0xFFFF);
      borrow = static_cast<int64_t>(p >> 16) - (t >> 16);
    }
    const int64_t t = static_cast<int64_t>(un[j + n]) - borrow;
    un[j + n] = static_cast<uint32_t>(t & 0xFFFF);
    if (t < 0) {
      --qhat;
      uint32_t carry = 0;
      for (int i = 0; i < n; ++i) {
        const uint32_t s = un[i + j] + vn[i] + carry;
        un[i + j] = s & 0xFFFF;
        carry = s >> 16;
      }
      un[j + n] = (un[j + n] + carry) & 0xFFFF;
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  r.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    r[i] = shift ? ((un[i] >> shift) | (un[i + 1] << (16 - shift))) & 0xFFFF : un[i];
  }
}

// Digit and bit offsets of a shift, kept inside int for any count.
void SplitShift(int nBits, int64_t& digits, int& bits) {
  const int64_t count = nBits;
  digits = count / 16;
  bits = static_cast<int>(count % 16);
}

#if defined(__SIZEOF_INT128__)
using DecimalWord = uint64_t;
constexpr int kDecimalChunkDigits = 19;
constexpr DecimalWord kDecimalChunk = 10000000000000000000ull;  // top bit set
// floor((2^128 - 1) / kDecimalChunk) - 2^64, for division by multiplication.
constexpr DecimalWord kDecimalChunkReciprocal = static_cast<DecimalWord>(
    ~static_cast<unsigned __int128>(0) / kDecimalChunk - (static_cast<unsigned __int128>(1) << 64));

// (rest, word) / kDecimalChunk for rest < kDecimalChunk; the remainder goes to remainder.
inline DecimalWord DivideByDecimalChunk(DecimalWord rest, DecimalWord word,
                                        DecimalWord& remainder) {
  const unsigned __int128 q = static_cast<unsigned __int128>(kDecimalChunkReciprocal) * rest +
                              ((static_cast<unsigned __int128>(rest) << 64) | word);
  DecimalWord q1 = static_cast<DecimalWord>(q >> 64) + 1;
  DecimalWord r = word - q1 * kDecimalChunk;
  if (r > static_cast<DecimalWord>(q)) {
    --q1;
    r += kDecimalChunk;
  }
  if (r >= kDecimalChunk) {
    ++q1;
    r -= kDecimalChunk;
  }
  remainder = r;
  return q1;
}
#else
using DecimalWord = uint32_t;
constexpr int kDecimalChunkDigits = 9;
constexpr DecimalWord kDecimalChunk = 1000000000u;

inline DecimalWord DivideByDecimalChunk(DecimalWord rest, DecimalWord word,
                                        DecimalWord& remainder) {
  const uint64_t cur = (static_cast<uint64_t>(rest) << 32) | word;
  remainder = static_cast<DecimalWord>(cur % kDecimalChunk);
  return static_cast<DecimalWord>(cur / kDecimalChunk);
}
#endif
constexpr int kDigitsPerDecimalWord = static_cast<int>(sizeof(DecimalWord)) / 2;

uint32_t CharacterValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  return 0;
}

}  // namespace

void CBigInt::SetMaxDigitCount(int nMaxDigits) { GetSettings().m_nMaxDigits = nMaxDigits; }

int CBigInt::GetMaxDigitCount() { return GetSettings().m_nMaxDigits; }

CBigInt::CBigInt() : m_digits(GetAllocDigitCount(), 0), m_bNegative(false) {}

uint32_t CBigInt::GetDigit(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetDigitCount()) return 0;
  return m_digits[nIndex];
}

void CBigInt::SetDigit(int nIndex, uint32_t nValue) {
  if (nIndex < 0 || nIndex >= GetDigitCount()) return;
  m_digits[nIndex] = nValue & 0xFFFF;
}

bool CBigInt::IsZero() const {
  return std::all_of(m_digits.begin(), m_digits.end(), [](uint32_t d) { return d == 0; });
}

CBigInt CBigInt::FromHex(LPCSTR pszText, int nLength) {
  CBigInt result;
  if (pszText == nullptr) return result;
  for (int i = 0, end = nLength; end > 0 && i < result.GetDigitCount(); ++i, end -= 4) {
    uint32_t value = 0;
    for (int j = std::max(0, end - 4); j < end; ++j)
      value = (value * 16) | CharacterValue(pszText[j]);
    result.SetDigit(i, value);
  }
  return result;
}

CBigInt CBigInt::FromHex(const CString& strText) {
  return FromHex(static_cast<LPCSTR>(strText), strText.GetLength());
}

CString CBigInt::ToDecimal(const CBigInt& x) {
  // Machine words, divided by the largest power of ten in a word for a chunk of digits a time.
  const int nDigits = HighIndex(x) + 1;
  std::vector<DecimalWord> words((nDigits + kDigitsPerDecimalWord - 1) / kDigitsPerDecimalWord);
  for (int i = 0; i < nDigits; ++i) {
    words[i / kDigitsPerDecimalWord] |= static_cast<DecimalWord>(x.GetDigit(i))
                                        << (16 * (i % kDigitsPerDecimalWord));
  }
  int nWords = static_cast<int>(words.size());
  while (nWords > 0 && words[nWords - 1] == 0) --nWords;
  if (nWords == 0) return CString("0");

  std::vector<DecimalWord> chunks;  // kDecimalChunkDigits digits each, least significant first
  while (nWords > 0) {
    DecimalWord rest = 0;
    for (int i = nWords - 1; i >= 0; --i) words[i] = DivideByDecimalChunk(rest, words[i], rest);
    chunks.push_back(rest);
    while (nWords > 0 && words[nWords - 1] == 0) --nWords;
  }

  char top[32];
  int nTop = 0;
  for (DecimalWord v = chunks.back(); v != 0; v /= 10)
    top[nTop++] = static_cast<char>('0' + v % 10);
  const bool bMinus = x.IsNegative();
  const int nLength =
      (bMinus ? 1 : 0) + nTop + kDecimalChunkDigits * (static_cast<int>(chunks.size()) - 1);
  CString result;
  LPSTR p = result.GetBufferSetLength(nLength);
  if (bMinus) *p++ = '-';
  while (nTop > 0) *p++ = top[--nTop];
  for (int c = static_cast<int>(chunks.size()) - 2; c >= 0; --c) {
    DecimalWord v = chunks[c];
    for (int k = kDecimalChunkDigits - 1; k >= 0; --k) {
      p[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += kDecimalChunkDigits;
  }
  result.ReleaseBuffer(nLength);
  return result;
}

CString CBigInt::ToHex(const CBigInt& x) {
  static const char kHexDigits[] = "0123456789abcdef";
  const int nHigh = HighIndex(x);
  const int nLength = 4 * (nHigh + 1);
  CString result;
  LPSTR p = result.GetBufferSetLength(nLength);
  for (int i = nHigh; i >= 0; --i) {
    const uint32_t d = x.GetDigit(i);
    for (int shift = 12; shift >= 0; shift -= 4) *p++ = kHexDigits[(d >> shift) & 0xF];
  }
  result.ReleaseBuffer(nLength);
  return result;
}

CBigInt CBigInt::Copy(const CBigInt& x) {
  CBigInt result;
  for (int i = 0; i < result.GetDigitCount(); ++i) result.SetDigit(i, x.GetDigit(i));
  result.SetNegative(x.IsNegative());
  return result;
}

int CBigInt::HighIndex(const CBigInt& x) {
  for (int i = x.GetDigitCount() - 1; i > 0; --i) {
    if (x.m_digits[i] != 0) return i;
  }
  return 0;
}

int CBigInt::BitCount(const CBigInt& x) {
  const int nHigh = HighIndex(x);
  uint32_t top = x.GetDigit(nHigh);
  if (top == 0) return 0;
  int nBits = 16 * nHigh;
  for (; top != 0; top >>= 1) ++nBits;
  return nBits;
}

int CBigInt::Compare(const CBigInt& x, const CBigInt& y) {
  if (x.IsNegative() != y.IsNegative()) return x.IsNegative() ? -1 : 1;
  for (int i = std::max(x.GetDigitCount(), y.GetDigitCount()) - 1; i >= 0; --i) {
    const uint32_t dx = x.GetDigit(i);
    const uint32_t dy = y.GetDigit(i);
    if (dx != dy) return ((dx > dy) != x.IsNegative()) ? 1 : -1;
  }
  return 0;
}

CBigInt CBigInt::Add(const CBigInt& x, const CBigInt& y) { return AddSigned(x, y, y.IsNegative()); }

CBigInt CBigInt::Subtract(const CBigInt& x, const CBigInt& y) {
  return SubtractSigned(x, y, y.IsNegative());
}

CBigInt CBigInt::Multiply(const CBigInt& x, const CBigInt& y) {
  CBigInt result;
  const int n = result.GetDigitCount();
  const int nHighX = HighIndex(x);
  const int nHighY = HighIndex(y);
  for (int i = 0; i <= nHighY && i < n; ++i) {
    const uint32_t yi = y.GetDigit(i);
    uint32_t carry = 0;
    int k = i;
    for (int j = 0; j <= nHighX && k < n; ++j, ++k) {
      const uint32_t uv = result.m_digits[k] + x.GetDigit(j) * yi + carry;
      result.m_digits[k] = uv & 0xFFFF;
      carry = uv >> 16;
    }
    if (k < n) result.m_digits[k] = carry;
  }
  result.SetNegative(x.IsNegative() != y.IsNegative());
  return result;
}

CBigInt CBigInt::MultiplyDigit(const CBigInt& x, uint16_t nDigit) {
  CBigInt result;
  const int n = result.GetDigitCount();
  const int nHigh = HighIndex(x);
  uint32_t carry = 0;
  int j = 0;
  for (; j <= nHigh && j < n; ++j) {
    const uint32_t uv = x.GetDigit(j) * nDigit + carry;
    result.m_digits[j] = uv & 0xFFFF;
    carry = uv >> 16;
  }
  if (j < n) result.m_digits[j] = carry;
  return result;
}

CBigInt CBigInt::ShiftLeft(const CBigInt& x, int nBits) {
  if (nBits < 0) return ShiftRight(x, nBits == INT_MIN ? INT_MAX : -nBits);
  int64_t nDigits;
  int nBitShift;
  SplitShift(nBits, nDigits, nBitShift);
  CBigInt result;
  for (int i = 0; i < result.GetDigitCount(); ++i) {
    const int64_t from = i - nDigits;
    if (from < -1) continue;
    const uint32_t hi = from >= 0 ? x.GetDigit(static_cast<int>(from)) : 0;
    const uint32_t lo = from >= 1 ? x.GetDigit(static_cast<int>(from - 1)) : 0;
    result.m_digits[i] = nBitShift ? ((hi << nBitShift) | (lo >> (16 - nBitShift))) & 0xFFFF : hi;
  }
  result.SetNegative(x.IsNegative());
  return result;
}

CBigInt CBigInt::ShiftRight(const CBigInt& x, int nBits) {
  if (nBits < 0) return ShiftLeft(x, nBits == INT_MIN ? INT_MAX : -nBits);
  int64_t nDigits;
  int nBitShift;
  SplitShift(nBits, nDigits, nBitShift);
  CBigInt result;
  for (int i = 0; i < result.GetDigitCount(); ++i) {
    const int64_t from = i + nDigits;
    if (from >= x.GetDigitCount()) break;
    const uint32_t lo = x.GetDigit(static_cast<int>(from));
    const uint32_t hi = from + 1 < x.GetDigitCount() ? x.GetDigit(static_cast<int>(from + 1)) : 0;
    result.m_digits[i] = nBitShift ? ((lo >> nBitShift) | (hi << (16 - nBitShift))) & 0xFFFF : lo;
  }
  result.SetNegative(x.IsNegative());
  return result;
}

CBigInt CBigInt::ShiftDigitsUp(const CBigInt& x, int nDigits) {
  if (nDigits < 0) return ShiftDigitsDown(x, nDigits == INT_MIN ? INT_MAX : -nDigits);
  CBigInt result;
  for (int i = nDigits; i < result.GetDigitCount(); ++i)
    result.m_digits[i] = x.GetDigit(i - nDigits);
  return result;
}

CBigInt CBigInt::ShiftDigitsDown(const CBigInt& x, int nDigits) {
  if (nDigits < 0) return ShiftDigitsUp(x, nDigits == INT_MIN ? INT_MAX : -nDigits);
  CBigInt result;
  for (int i = 0; i < result.GetDigitCount(); ++i) {
    const int64_t from = static_cast<int64_t>(i) + nDigits;
    if (from >= x.GetDigitCount()) break;
    result.m_digits[i] = x.GetDigit(static_cast<int>(from));
  }
  return result;
}

CBigInt CBigInt::KeepLowDigits(const CBigInt& x, int nDigits) {
  CBigInt result;
  for (int i = 0; i < nDigits && i < result.GetDigitCount(); ++i)
    result.m_digits[i] = x.GetDigit(i);
  return result;
}

void CBigInt::DivMod(const CBigInt& x, const CBigInt& y, CBigInt& quotient, CBigInt& remainder) {
  if (y.IsZero()) {
    quotient = CBigInt();
    remainder = Copy(x);
  } else {
    std::vector<uint32_t> q, r;
    DivideMagnitudes(Magnitude(x), Magnitude(y), q, r);
    quotient = FromDigits(q, x.IsNegative() != y.IsNegative());
    remainder = FromDigits(r, x.IsNegative());
  }
  if (quotient.IsZero()) quotient.SetNegative(false);
  if (remainder.IsZero()) remainder.SetNegative(false);
}

CBigInt CBigInt::Divide(const CBigInt& x, const CBigInt& y) {
  CBigInt q, r;
  DivMod(x, y, q, r);
  return q;
}

CBigInt CBigInt::Mod(const CBigInt& x, const CBigInt& y) {
  CBigInt q, r;
  DivMod(x, y, q, r);
  return r;
}

CBarrettContext::CBarrettContext(const CBigInt& modulus)
    : m_modulus(CBigInt::Copy(modulus)), m_k(0) {
  m_modulus.SetNegative(false);
  m_k = CBigInt::HighIndex(m_modulus) + 1;
  CBigInt b2k;
  b2k.SetDigit(2 * m_k, 1);
  m_mu = CBigInt::Divide(b2k, m_modulus);
  m_bkPlus1.SetDigit(m_k + 1, 1);
  // Only while every intermediate fits are the Barrett results the plain powers.
  if (CBigInt::GetMaxDigitCount() >= 2 * m_k + 2)
    m_pMontgomery = CMontgomeryModulus::Create(m_modulus);
}

CBarrettContext::CBarrettContext(const CBarrettContext& other)
    : m_modulus(other.m_modulus),
      m_k(other.m_k),
      m_mu(other.m_mu),
      m_bkPlus1(other.m_bkPlus1),
      m_pMontgomery(other.m_pMontgomery ? new CMontgomeryModulus(*other.m_pMontgomery) : nullptr) {}

CBarrettContext& CBarrettContext::operator=(const CBarrettContext& other) {
  if (this != &other) {
    CBarrettContext copy(other);
    m_modulus = std::move(copy.m_modulus);
    m_k = copy.m_k;
    m_mu = std::move(copy.m_mu);
    m_bkPlus1 = std::move(copy.m_bkPlus1);
    m_pMontgomery = std::move(copy.m_pMontgomery);
  }
  return *this;
}

CBarrettContext::~CBarrettContext() = default;

CBigInt CBarrettContext::Reduce(const CBigInt& x) const {
  const CBigInt q1 = CBigInt::ShiftDigitsDown(x, m_k - 1);
  const CBigInt q2 = CBigInt::Multiply(q1, m_mu);
  const CBigInt q3 = CBigInt::ShiftDigitsDown(q2, m_k + 1);
  const CBigInt r1 = CBigInt::KeepLowDigits(x, m_k + 1);
  const CBigInt r2 = CBigInt::KeepLowDigits(CBigInt::Multiply(q3, m_modulus), m_k + 1);
  CBigInt r = CBigInt::Subtract(r1, r2);
  if (r.IsNegative()) r = CBigInt::Add(r, m_bkPlus1);
  // Subtracting the modulus until r is below it; far above it (x out of range), or with a zero
  // modulus, the remainder gives the same without the long loop.
  for (int i = 0; i < 2 && CBigInt::Compare(r, m_modulus) >= 0 && !m_modulus.IsZero(); ++i) {
    r = CBigInt::Subtract(r, m_modulus);
  }
  if (CBigInt::Compare(r, m_modulus) >= 0 && !m_modulus.IsZero()) r = CBigInt::Mod(r, m_modulus);
  return r;
}

CBigInt CBarrettContext::MultiplyMod(const CBigInt& x, const CBigInt& y) const {
  return Reduce(CBigInt::Multiply(x, y));
}

CBigInt CBarrettContext::PowMod(const CBigInt& x, const CBigInt& e) const {
  const bool bFast = m_pMontgomery && !e.IsZero() && CBigInt::GetMaxDigitCount() >= 2 * m_k + 2 &&
                     CBigInt::HighIndex(e) < CBigInt::GetMaxDigitCount() &&
                     (!x.IsNegative() || x.IsZero()) && CBigInt::HighIndex(x) < m_k;
  if (!bFast) return PowModDigitByDigit(x, e);
  CBigInt result;
  m_pMontgomery->PowMod(x, e, result);
  return result;
}

CBigInt CBarrettContext::PowModDigitByDigit(const CBigInt& x, const CBigInt& e) const {
  CBigInt result;
  result.SetDigit(0, 1);
  CBigInt a = x;
  CBigInt k = e;
  for (;;) {
    if (k.GetDigit(0) & 1) result = MultiplyMod(result, a);
    k = CBigInt::ShiftRight(k, 1);
    if (k.IsZero()) break;
    a = MultiplyMod(a, a);
  }
  return result;
}
