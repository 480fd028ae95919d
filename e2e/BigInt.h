// Signed integers of a fixed number of 16-bit digits, and Barrett modular reduction.
//
// Every number holds as many digits as the process-wide capacity had when the number was
// made (SetMaxDigitCount); results of operations are made with the capacity in force, and
// digits that would pass it are lost. A digit read outside a number is 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/KesString.h"
#include "foundation/KesWipe.h"

class CMontgomeryModulus;

class CBigInt {
 public:
  static constexpr int kBitsPerDigit = 16;
  static constexpr uint32_t kRadix = 65536;
  static constexpr uint32_t kHalfRadix = 32768;
  static constexpr double kRadixSquared = 4294967296.0;
  static constexpr uint32_t kMaxDigitValue = 0xFFFF;
  // No number allocates more cells than this, whatever capacity is set.
  static constexpr int kDigitLimit = 1 << 16;

  // Capacity of numbers made from now on; values outside 0..kDigitLimit are kept as given
  // (so callers can refuse them) but allocate at most kDigitLimit cells and at least none.
  static void SetMaxDigitCount(int nMaxDigits);
  static int GetMaxDigitCount();

  // Zero, non-negative, with the current capacity.
  CBigInt();

  int GetDigitCount() const { return static_cast<int>(m_digits.size()); }
  uint32_t GetDigit(int nIndex) const;
  // Outside the number nothing is written; the value keeps its low 16 bits.
  void SetDigit(int nIndex, uint32_t nValue);
  bool IsNegative() const { return m_bNegative; }
  void SetNegative(bool bNegative) { m_bNegative = bNegative; }
  bool IsZero() const;

  // Groups of 4 characters from the right end; '0'-'9' are 0-9, letters of either case
  // 10-35, anything else 0; value = (value * 16) | character, kept to 16 bits.
  static CBigInt FromHex(LPCSTR pszText, int nLength);
  static CBigInt FromHex(const CString& strText);
  // Decimal digits with "-" in front of a negative number; zero is "0".
  static CString ToDecimal(const CBigInt& x);
  // Four lowercase hexadecimal characters per digit from HighIndex down; no sign.
  static CString ToHex(const CBigInt& x);

  static CBigInt Copy(const CBigInt& x);
  static int HighIndex(const CBigInt& x);
  static int BitCount(const CBigInt& x);
  static int Compare(const CBigInt& x, const CBigInt& y);
  static CBigInt Add(const CBigInt& x, const CBigInt& y);
  static CBigInt Subtract(const CBigInt& x, const CBigInt& y);
  static CBigInt Multiply(const CBigInt& x, const CBigInt& y);
  static CBigInt MultiplyDigit(const CBigInt& x, uint16_t nDigit);
  // A negative count shifts the other way.
  static CBigInt ShiftLeft(const CBigInt& x, int nBits);
  static CBigInt ShiftRight(const CBigInt& x, int nBits);
  static CBigInt ShiftDigitsUp(const CBigInt& x, int nDigits);
  static CBigInt ShiftDigitsDown(const CBigInt& x, int nDigits);
  static CBigInt KeepLowDigits(const CBigInt& x, int nDigits);
  // Truncating division of the magnitudes: the quotient is negative when exactly one operand
  // is, the remainder has x's sign, zero is non-negative. A zero divisor gives quotient 0 and
  // remainder x.
  static void DivMod(const CBigInt& x, const CBigInt& y, CBigInt& quotient, CBigInt& remainder);
  static CBigInt Divide(const CBigInt& x, const CBigInt& y);
  static CBigInt Mod(const CBigInt& x, const CBigInt& y);

 private:
  // Wiped when freed: a number may hold a block of typed text.
  std::vector<uint32_t, CKesWipingAllocator<uint32_t>> m_digits;
  bool m_bNegative;
};

// Barrett reduction for one modulus (its sign is ignored).
class CBarrettContext {
 public:
  explicit CBarrettContext(const CBigInt& modulus);
  CBarrettContext(const CBarrettContext& other);
  CBarrettContext& operator=(const CBarrettContext& other);
  ~CBarrettContext();

  // Exact x mod modulus for 0 <= x < b^(2k) while the capacity is at least 2k + 2.
  CBigInt Reduce(const CBigInt& x) const;
  CBigInt MultiplyMod(const CBigInt& x, const CBigInt& y) const;
  // Square and multiply from the low bit of e; the base is not reduced first; e = 0 gives 1.
  CBigInt PowMod(const CBigInt& x, const CBigInt& e) const;

  const CBigInt& GetModulus() const { return m_modulus; }
  int GetK() const { return m_k; }

 private:
  CBigInt PowModDigitByDigit(const CBigInt& x, const CBigInt& e) const;

  CBigInt m_modulus;
  int m_k;
  CBigInt m_mu;
  CBigInt m_bkPlus1;
  // Montgomery form of an odd modulus whose context was built with enough capacity; it gives
  // the same powers much faster.
  std::unique_ptr<CMontgomeryModulus> m_pMontgomery;
};
