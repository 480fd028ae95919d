// Big integers and Barrett reduction, against OpenSSL's BIGNUM arithmetic.
#include <gtest/gtest.h>

#include <climits>

#include "e2e/BigInt.h"
#include "e2e/MontgomeryModulus.h"
#include "testing/e2e/TestKey.h"

namespace {

CBigInt Hex(const char* text) { return CBigInt::FromHex(CString(text)); }

CBigInt Small(uint32_t value, bool bNegative = false) {
  CBigInt x;
  x.SetDigit(0, value & 0xFFFF);
  x.SetDigit(1, value >> 16);
  x.SetNegative(bNegative);
  return x;
}

std::string Dec(const CBigInt& x) { return static_cast<LPCSTR>(CBigInt::ToDecimal(x)); }
std::string HexText(const CBigInt& x) { return static_cast<LPCSTR>(CBigInt::ToHex(x)); }

// Same value as OpenSSL's number; a zero may carry either sign.
::testing::AssertionResult SameValue(const CBigInt& x, const BIGNUM* expected) {
  BnPtr actual = ToBn(x);
  if (BN_cmp(actual.get(), expected) == 0) return ::testing::AssertionSuccess();
  char* e = BN_bn2hex(expected);
  char* a = BN_bn2hex(actual.get());
  auto result = ::testing::AssertionFailure() << "expected " << e << ", got " << a;
  OPENSSL_free(e);
  OPENSSL_free(a);
  return result;
}

class BigIntTest : public ::testing::Test {
 protected:
  void SetUp() override { CBigInt::SetMaxDigitCount(130); }
  void TearDown() override { CBigInt::SetMaxDigitCount(0); }
};

TEST_F(BigIntTest, HexTextFollowsTheCharacterRule) {
  struct Case {
    const char* text;
    const char* hex;
  } const cases[] = {
      {"10001", "00010001"},   // groups of 4 from the right
      {"ABCDEF", "00abcdef"},  // either case
      {"abcdef", "00abcdef"},
      {"", "0000"},      // empty text is zero
      {"g", "0010"},     // letters beyond F: g = 16
      {"1g", "0010"},    // (1 * 16) | 16 overlaps
      {"zz", "0233"},    // (35 * 16) | 35
      {"gggg", "1110"},  // 0x11110 keeps its low 16 bits
      {"-1", "0001"},    // other bytes are 0
      {"12 4", "1204"},
      {"123456789", "000123456789"},
      {"0000000000000001", "0001"},  // leading zero digits are not printed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CBigInt x = Hex(c.text);
    EXPECT_FALSE(x.IsNegative());
    EXPECT_EQ(HexText(x), c.hex);
  }
}

TEST_F(BigIntTest, EdgeCasesOfTheArithmetic) {
  const CBigInt x = Hex("10001");
  EXPECT_EQ(x.GetDigit(0), 1u);
  EXPECT_EQ(x.GetDigit(1), 1u);
  EXPECT_EQ(Dec(x), "65537");
  EXPECT_EQ(CBigInt::Compare(Hex("ABCDEF"), Hex("abcdef")), 0);
  EXPECT_EQ(Dec(CBigInt()), "0");
  EXPECT_EQ(HexText(CBigInt()), "0000");

  EXPECT_EQ(CBigInt::BitCount(Small(1)), 1);
  EXPECT_EQ(CBigInt::BitCount(Small(0x10000)), 17);
  EXPECT_EQ(CBigInt::BitCount(CBigInt()), 0);
  EXPECT_EQ(CBigInt::HighIndex(CBigInt()), 0);
  EXPECT_EQ(CBigInt::HighIndex(Small(0x10000)), 1);

  const CBigInt d = CBigInt::Subtract(Small(3), Small(5));
  EXPECT_TRUE(d.IsNegative());
  EXPECT_EQ(Dec(d), "-2");
  EXPECT_EQ(HexText(d), "0002");  // no sign in hexadecimal
  const CBigInt s = CBigInt::Add(d, Small(5));
  EXPECT_FALSE(s.IsNegative());
  EXPECT_EQ(Dec(s), "3");

  const CBarrettContext barrett(Small(497));
  EXPECT_EQ(Dec(barrett.PowMod(Small(4), Small(13))), "445");
  EXPECT_EQ(Dec(barrett.PowMod(Small(123456), CBigInt())), "1");
  EXPECT_EQ(Dec(CBarrettContext(Small(1)).PowMod(Small(5), CBigInt())), "1");
  EXPECT_EQ(Dec(CBarrettContext(Small(1)).PowMod(Small(5), Small(3))), "0");
}

TEST_F(BigIntTest, CompareOrdersBySignThenMagnitude) {
  struct Case {
    CBigInt x, y;
    int expected;
  } const cases[] = {
      {Small(5), Small(3), 1},
      {Small(3), Small(5), -1},
      {Small(5, true), Small(3, true), -1},
      {Small(3, true), Small(5), -1},
      {Small(3), Small(5, true), 1},
      {Small(0x10000), Small(0xFFFF), 1},
      {Small(7), Small(7), 0},
      {Small(0, true), Small(0), -1},  // a negative zero is below zero
  };
  for (const Case& c : cases) EXPECT_EQ(CBigInt::Compare(c.x, c.y), c.expected);
}

TEST_F(BigIntTest, RandomArithmeticMatchesOpenSsl) {
  BN_CTX* ctx = BN_CTX_new();
  std::mt19937 rng(1);
  for (int round = 0; round < 300; ++round) {
    // Operands small enough that no result passes the 130 digits.
    BnPtr a = RandomBn(rng() % 1000, rng() & 1);
    BnPtr b = RandomBn(1 + rng() % 1000, rng() & 1);
    const CBigInt x = ToBigInt(a.get());
    const CBigInt y = ToBigInt(b.get());
    BnPtr r = NewBn(), q = NewBn();

    BN_add(r.get(), a.get(), b.get());
    EXPECT_TRUE(SameValue(CBigInt::Add(x, y), r.get()));
    BN_sub(r.get(), a.get(), b.get());
    EXPECT_TRUE(SameValue(CBigInt::Subtract(x, y), r.get()));
    BN_mul(r.get(), a.get(), b.get(), ctx);
    EXPECT_TRUE(SameValue(CBigInt::Multiply(x, y), r.get()));
    // Truncating division, remainder with the dividend's sign, as BN_div.
    BN_div(q.get(), r.get(), a.get(), b.get(), ctx);
    CBigInt quotient, remainder;
    CBigInt::DivMod(x, y, quotient, remainder);
    EXPECT_TRUE(SameValue(quotient, q.get()));
    EXPECT_TRUE(SameValue(remainder, r.get()));
    EXPECT_TRUE(SameValue(CBigInt::Divide(x, y), q.get()));
    EXPECT_TRUE(SameValue(CBigInt::Mod(x, y), r.get()));

    const int nBits = rng() % 40;
    BN_lshift(r.get(), a.get(), nBits);
    EXPECT_TRUE(SameValue(CBigInt::ShiftLeft(x, nBits), r.get()));
    BN_rshift(r.get(), a.get(), nBits);
    EXPECT_TRUE(SameValue(CBigInt::ShiftRight(x, nBits), r.get()));

    const uint16_t digit = static_cast<uint16_t>(rng());
    BN_copy(r.get(), a.get());
    BN_set_negative(r.get(), 0);
    BN_mul_word(r.get(), digit);
    EXPECT_TRUE(SameValue(CBigInt::MultiplyDigit(x, digit), r.get()));

    char* dec = BN_bn2dec(a.get());
    EXPECT_EQ(Dec(x), BN_is_zero(a.get()) ? "0" : dec);
    OPENSSL_free(dec);
  }
  BN_CTX_free(ctx);
}

TEST_F(BigIntTest, DigitShiftsAndLowDigitsWorkOnTheMagnitude) {
  const CBigInt x = Hex("123456789abc");
  CBigInt negative = x;
  negative.SetNegative(true);
  EXPECT_EQ(HexText(CBigInt::ShiftDigitsUp(negative, 2)), "123456789abc00000000");
  EXPECT_FALSE(CBigInt::ShiftDigitsUp(negative, 2).IsNegative());
  EXPECT_EQ(HexText(CBigInt::ShiftDigitsDown(negative, 1)), "12345678");
  EXPECT_FALSE(CBigInt::ShiftDigitsDown(negative, 1).IsNegative());
  EXPECT_EQ(HexText(CBigInt::KeepLowDigits(negative, 2)), "56789abc");
  EXPECT_EQ(HexText(CBigInt::ShiftDigitsDown(x, 5)), "0000");
  EXPECT_EQ(HexText(CBigInt::KeepLowDigits(x, -1)), "0000");
  EXPECT_TRUE(CBigInt::ShiftRight(negative, 4).IsNegative());
  EXPECT_EQ(HexText(CBigInt::ShiftLeft(x, -4)), HexText(CBigInt::ShiftRight(x, 4)));
  EXPECT_EQ(HexText(CBigInt::Copy(negative)), "123456789abc");
  EXPECT_TRUE(CBigInt::Copy(negative).IsNegative());
}

TEST_F(BigIntTest, DigitsPastTheCapacityAreLost) {
  CBigInt::SetMaxDigitCount(4);
  const CBigInt top = Hex("ffffffffffffffff");  // every digit full
  EXPECT_EQ(top.GetDigitCount(), 4);
  EXPECT_EQ(top.GetDigit(-1), 0u);
  EXPECT_EQ(top.GetDigit(4), 0u);
  EXPECT_EQ(HexText(Hex("1ffffffffffffffff")), "ffffffffffffffff");  // the fifth group is dropped

  EXPECT_TRUE(CBigInt::Add(top, Small(1)).IsZero());        // the carry is dropped
  EXPECT_EQ(HexText(CBigInt::Multiply(top, top)), "0001");  // product mod b^4
  EXPECT_EQ(HexText(CBigInt::MultiplyDigit(top, 2)), "fffffffffffffffe");
  EXPECT_EQ(HexText(CBigInt::ShiftLeft(top, 20)), "fffffffffff00000");
  EXPECT_EQ(HexText(CBigInt::ShiftDigitsUp(top, 3)), "ffff000000000000");
  EXPECT_TRUE(CBigInt::ShiftDigitsUp(top, 4).IsZero());
  EXPECT_TRUE(CBigInt::ShiftLeft(top, INT_MAX).IsZero());
  EXPECT_TRUE(CBigInt::ShiftRight(top, INT_MAX).IsZero());
  EXPECT_TRUE(CBigInt::ShiftLeft(top, INT_MIN).IsZero());
  EXPECT_TRUE(CBigInt::ShiftDigitsDown(top, INT_MIN).IsZero());

  // A borrow out of the top digit negates the result over the whole capacity.
  const CBigInt d = CBigInt::Subtract(Small(1), top);
  EXPECT_TRUE(d.IsNegative());
  EXPECT_EQ(HexText(d), "fffffffffffffffe");
  // Division works on the exact values, whatever the capacity.
  EXPECT_EQ(HexText(CBigInt::Divide(top, Small(3))), "5555555555555555");
  EXPECT_EQ(Dec(top), "18446744073709551615");
}

TEST_F(BigIntTest, NumbersOfAnotherCapacityMixSafely) {
  CBigInt::SetMaxDigitCount(8);
  const CBigInt wide = Hex("123456789abcdef0fedcba98");
  CBigInt::SetMaxDigitCount(2);
  const CBigInt narrow = Hex("ffffffff");
  EXPECT_EQ(narrow.GetDigitCount(), 2);
  // Results have the capacity in force; reading past a number gives 0.
  EXPECT_EQ(CBigInt::Add(wide, narrow).GetDigitCount(), 2);
  EXPECT_EQ(HexText(CBigInt::Add(wide, narrow)), "fedcba97");
  EXPECT_EQ(CBigInt::Compare(wide, narrow), 1);
  EXPECT_EQ(CBigInt::HighIndex(wide), 5);
  EXPECT_EQ(HexText(CBigInt::ShiftRight(wide, 16)), "def0fedc");
  EXPECT_EQ(Dec(wide), "5634002667681019492877253272");
  EXPECT_EQ(HexText(wide), "123456789abcdef0fedcba98");

  CBigInt::SetMaxDigitCount(8);
  EXPECT_EQ(HexText(CBigInt::Add(narrow, narrow)), "0001fffffffe");
  EXPECT_EQ(HexText(CBigInt::Multiply(wide, narrow)), "1234567888888878641fdba701234568");

  // Capacity 0 or below: numbers without digits, every operation still answers.
  for (const int nCapacity : {0, -5}) {
    CBigInt::SetMaxDigitCount(nCapacity);
    EXPECT_EQ(CBigInt::GetMaxDigitCount(), nCapacity);
    const CBigInt none = Hex("1234");
    EXPECT_EQ(none.GetDigitCount(), 0);
    EXPECT_EQ(HexText(none), "0000");
    EXPECT_EQ(Dec(CBigInt::Multiply(wide, wide)), "0");
    EXPECT_EQ(Dec(CBarrettContext(wide).PowMod(wide, wide)), "0");
  }
  // A capacity beyond the limit allocates only the limit.
  CBigInt::SetMaxDigitCount(INT_MAX);
  EXPECT_EQ(CBigInt().GetDigitCount(), CBigInt::kDigitLimit);
}

TEST_F(BigIntTest, DivisionByZeroGivesZeroAndTheDividend) {
  CBigInt q, r;
  CBigInt::DivMod(Small(77, true), CBigInt(), q, r);
  EXPECT_TRUE(q.IsZero());
  EXPECT_EQ(Dec(r), "-77");
  // A zero remainder or quotient is never negative.
  CBigInt::DivMod(Small(6, true), Small(3), q, r);
  EXPECT_EQ(Dec(q), "-2");
  EXPECT_FALSE(r.IsNegative());
  CBigInt::DivMod(Small(2, true), Small(3), q, r);
  EXPECT_FALSE(q.IsNegative());
  EXPECT_EQ(Dec(r), "-2");
}

TEST_F(BigIntTest, BarrettReductionMatchesOpenSsl) {
  BN_CTX* ctx = BN_CTX_new();
  std::mt19937 rng(2);
  for (int round = 0; round < 200; ++round) {
    const int nModulusBits = 2 + rng() % 1000;
    BnPtr m = RandomBn(nModulusBits);
    const CBarrettContext barrett(ToBigInt(m.get()));
    EXPECT_EQ(barrett.GetK(), (nModulusBits + 15) / 16);
    // Any x below b^(2k).
    BnPtr x = RandomBn(rng() % (32 * barrett.GetK() + 1));
    BnPtr r = NewBn();
    BN_mod(r.get(), x.get(), m.get(), ctx);
    EXPECT_TRUE(SameValue(barrett.Reduce(ToBigInt(x.get())), r.get())) << "round " << round;
    BnPtr y = RandomBn(rng() % nModulusBits);
    BN_mod_mul(r.get(), x.get(), y.get(), m.get(), ctx);
    if (BN_num_bits(x.get()) < nModulusBits) {
      EXPECT_TRUE(SameValue(barrett.MultiplyMod(ToBigInt(x.get()), ToBigInt(y.get())), r.get()));
    }
  }
  BN_CTX_free(ctx);
}

TEST_F(BigIntTest, PowModMatchesOpenSslForOddAndEvenModuli) {
  BN_CTX* ctx = BN_CTX_new();
  std::mt19937 rng(3);
  for (int round = 0; round < 120; ++round) {
    const int nModulusBits = 2 + rng() % 1000;
    BnPtr m = RandomBn(nModulusBits);
    if (round % 3 == 0) BN_clear_bit(m.get(), 0);  // even: digit by digit
    if (round % 3 == 1) BN_set_bit(m.get(), 0);    // odd: Montgomery
    const CBarrettContext barrett(ToBigInt(m.get()));
    // Bases up to b^k, so some are not reduced; exponents from tiny to windowed.
    BnPtr x = RandomBn(rng() % (16 * barrett.GetK() + 1));
    // Even moduli go digit by digit, so their exponents stay short.
    static const int kExponentBits[] = {1, 2, 17, 64, 65, 300, 513, 1000};
    BnPtr e = RandomBn(kExponentBits[rng() % (BN_is_odd(m.get()) ? 8 : 5)]);
    if (round % 5 == 0) BN_set_word(e.get(), 65537);
    BnPtr r = NewBn();
    BN_mod_exp(r.get(), x.get(), e.get(), m.get(), ctx);
    EXPECT_TRUE(SameValue(barrett.PowMod(ToBigInt(x.get()), ToBigInt(e.get())), r.get()))
        << "round " << round << " modulus bits " << nModulusBits;
  }
  BN_CTX_free(ctx);
}

TEST_F(BigIntTest, PowModOfLargeKeysMatchesOpenSsl) {
  BN_CTX* ctx = BN_CTX_new();
  for (const int nBits : {2048, 4096, 4097}) {
    CBigInt::SetMaxDigitCount(2 * ((nBits + 15) / 16) + 2);
    BnPtr m = RandomBn(nBits);
    BN_set_bit(m.get(), 0);
    BnPtr x = RandomBn(nBits - 1);
    const CBarrettContext barrett(ToBigInt(m.get()));
    for (const int nExponentBits : {17, nBits}) {
      BnPtr e = RandomBn(nExponentBits);
      BnPtr r = NewBn();
      BN_mod_exp(r.get(), x.get(), e.get(), m.get(), ctx);
      EXPECT_TRUE(SameValue(barrett.PowMod(ToBigInt(x.get()), ToBigInt(e.get())), r.get()))
          << nBits << " bits, exponent of " << nExponentBits;
    }
  }
  BN_CTX_free(ctx);
}

// Both Montgomery kernels (the portable one, and the row kernel where the processor has it)
// give OpenSSL's powers: moduli from one limb up with partial top limbs, bases up to the limbs'
// range (so not reduced), exponents of every window width.
TEST_F(BigIntTest, MontgomeryKernelsMatchOpenSsl) {
  using Kernel = CMontgomeryModulus;
  constexpr int kLimbBits = Kernel::kLimbBits;
  BN_CTX* ctx = BN_CTX_new();
  std::mt19937 rng(5);
  for (const int nBits : {2, 63, 64, 65, 127, 200, 257, 1024, 1088, 2047, 3072, 4096, 4161}) {
    const int nLimbRange = kLimbBits * ((nBits + kLimbBits - 1) / kLimbBits);
    CBigInt::SetMaxDigitCount(2 * (nLimbRange / 16) + 40);
    BnPtr m = RandomBn(nBits);
    BN_set_bit(m.get(), 0);
    const CBigInt modulus = ToBigInt(m.get());
    for (const int nExponentBits : {0, 1, 17, 65, 513}) {
      if (nBits > 1088 && nExponentBits > 65) continue;  // slow under the sanitizers
      BnPtr x = RandomBn(rng() % (nLimbRange + 1));
      BnPtr e = RandomBn(nExponentBits);
      BnPtr expected = NewBn();
      BN_mod_exp(expected.get(), x.get(), e.get(), m.get(), ctx);
      for (const auto eKernel : {Kernel::ePortableKernel, Kernel::eFastestKernel}) {
        const auto p = Kernel::Create(modulus, eKernel);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->UsesRowKernel(), eKernel == Kernel::eFastestKernel && Kernel::HasRowKernel());
        CBigInt out;
        p->PowMod(ToBigInt(x.get()), ToBigInt(e.get()), out);
        EXPECT_TRUE(SameValue(out, expected.get()))
            << nBits << "-bit modulus, " << nExponentBits << "-bit exponent, row kernel "
            << p->UsesRowKernel();
      }
    }
  }
  BN_CTX_free(ctx);
}

TEST_F(BigIntTest, MisusedBarrettContextsStayInsideTheirNumbers) {
  // Zero modulus: no division by zero and no endless subtraction.
  const CBarrettContext zero{CBigInt()};
  EXPECT_EQ(Dec(zero.Reduce(Small(12345))), "12345");
  EXPECT_EQ(Dec(zero.PowMod(Small(7), Small(3))), "343");

  // Capacity below 2k + 2: the results are not the plain powers, but everything stays inside
  // the numbers (the sanitizers watch) and every result has the capacity in force.
  BnPtr m = RandomBn(1024);
  BN_set_bit(m.get(), 0);
  const CBigInt modulus = ToBigInt(m.get());
  for (const int nCapacity : {129, 100, 64, 3, 1}) {
    CBigInt::SetMaxDigitCount(nCapacity);
    const CBarrettContext barrett(modulus);
    const CBigInt result = barrett.PowMod(Hex("123456789"), Hex("10001"));
    EXPECT_EQ(result.GetDigitCount(), nCapacity);
  }
  // A context built with enough capacity keeps its exact results only while the capacity is
  // enough; lowered afterwards, the digit-by-digit way answers within the new capacity.
  CBigInt::SetMaxDigitCount(130);
  const CBarrettContext barrett(modulus);
  CBigInt::SetMaxDigitCount(20);
  EXPECT_EQ(barrett.PowMod(Hex("123456789"), Hex("10001")).GetDigitCount(), 20);
}

}  // namespace
