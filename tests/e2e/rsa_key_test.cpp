// RSA keys in both variants: block sizes and the keys the arithmetic refuses.
#include <gtest/gtest.h>

#include <string>

#include "e2e/RsaKey.h"
#include "testing/e2e/TestKey.h"

namespace {

class RsaKeyTest : public ::testing::Test {
 protected:
  void TearDown() override { CBigInt::SetMaxDigitCount(0); }
};

TEST_F(RsaKeyTest, BlockSizesFollowTheModulusDigits) {
  const CTestKey key = MakeTestKey(1024);
  CBigInt::SetMaxDigitCount(130);
  const CRsaKey plain(CRsaKey::ePlain, key.strE.c_str(), "", key.strN.c_str());
  const CRsaKey pkcs(CRsaKey::ePkcs1, key.strE.c_str(), "ignored", key.strN.c_str());
  ASSERT_TRUE(plain.IsValid()) << static_cast<LPCSTR>(plain.GetError());
  ASSERT_TRUE(pkcs.IsValid()) << static_cast<LPCSTR>(pkcs.GetError());
  EXPECT_EQ(plain.GetBarrett().GetK(), 64);
  EXPECT_EQ(plain.GetChunkSize(), 126);
  EXPECT_EQ(pkcs.GetChunkSize(), 128);
  EXPECT_EQ(pkcs.GetMaxDataLen(), 117);
  EXPECT_EQ(CBigInt::Compare(plain.GetE(), CBigInt::FromHex(CString("10001"))), 0);
  EXPECT_EQ(std::string(CBigInt::ToHex(pkcs.GetM())), key.strN);

  // A modulus of 1,030 bits has 65 digits and 129 bytes: PKCS #1 blocks of 129 bytes.
  const CTestKey odd = MakeTestKey(1030);
  CBigInt::SetMaxDigitCount(132);
  const CRsaKey oddPlain(CRsaKey::ePlain, odd.strE.c_str(), "", odd.strN.c_str());
  const CRsaKey oddPkcs(CRsaKey::ePkcs1, odd.strE.c_str(), "", odd.strN.c_str());
  EXPECT_EQ(oddPlain.GetChunkSize(), 128);
  EXPECT_EQ(oddPkcs.GetChunkSize(), 129);
  EXPECT_EQ(oddPkcs.GetMaxDataLen(), 118);
}

TEST_F(RsaKeyTest, KeysTheArithmeticCannotServeAreInvalid) {
  const std::string n1024 = MakeTestKey(1024).strN;
  const std::string n2049 = MakeTestKey(2049).strN;  // top digit 1
  struct Case {
    CRsaKey::EVariant eVariant;
    int nMaxDigits;
    std::string e, m;
    const char* error;  // null: valid
  } const cases[] = {
      {CRsaKey::ePlain, 130, "10001", n1024, nullptr},
      {CRsaKey::ePlain, 129, "10001", n1024,
       "e2e_maxdigits 129 is below 130, the least for a modulus of 64 digits"},
      {CRsaKey::ePkcs1, 129, "10001", n1024, "e2e_maxdigits 129 is below 130"},
      {CRsaKey::ePlain, 0, "10001", n1024, "e2e_maxdigits 0 is not a positive digit count"},
      {CRsaKey::ePkcs1, -7, "10001", n1024, "e2e_maxdigits -7 is not a positive digit count"},
      {CRsaKey::ePlain, CBigInt::kDigitLimit + 1, "10001", n1024,
       "is above the limit of 65536 digits"},
      {CRsaKey::ePlain, 130, "10001", std::string(300, '0') + n1024,
       "e2e_modulus has 556 characters"},
      {CRsaKey::ePlain, 130, std::string(520, '0') + "10001", n1024,
       "e2e_publickey has 525 characters"},
      {CRsaKey::ePlain, 130, std::string(515, '0') + "10001", n1024, nullptr},  // 520 is fine
      {CRsaKey::ePlain, 130, "10001", "0", "e2e_modulus is zero"},
      {CRsaKey::ePkcs1, 130, "10001", "", "e2e_modulus is zero"},
      {CRsaKey::ePlain, 130, "", n1024, "e2e_publickey is zero"},
      {CRsaKey::ePlain, 4, "3", "ffff", "e2e_modulus of one 16-bit digit leaves no room"},
      {CRsaKey::ePlain, 6, "3", "1ffff", nullptr},  // 2 bytes a block
      {CRsaKey::ePkcs1, 4, "3", "ffff", "no room for data in a PKCS #1 block"},
      {CRsaKey::ePkcs1, 12, "3", "ffffffffffffffffffff", "no room for data in a PKCS #1 block"},
      {CRsaKey::ePkcs1, 14, "3", "ffffffffffffffffffffffff", nullptr},  // 1 data byte a block
      {CRsaKey::ePkcs1, 260, "10001", n2049, nullptr},  // 257-byte blocks
      {CRsaKey::ePkcs1, 14, "3", "7fffffffffffffffffffff", "11 bytes leaves no room"},
      {CRsaKey::ePkcs1, 14, "3", "1ffffffffffffffffffffff", nullptr},  // 12 bytes, top byte 1
      {CRsaKey::ePlain, 260, "10001", n2049, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m.substr(0, 24) + " capacity " + std::to_string(c.nMaxDigits));
    CBigInt::SetMaxDigitCount(c.nMaxDigits);
    const CRsaKey key(c.eVariant, c.e.c_str(), "", c.m.c_str(), CRsaKey::eAnyKey);
    if (c.error == nullptr) {
      EXPECT_TRUE(key.IsValid()) << static_cast<LPCSTR>(key.GetError());
    } else {
      EXPECT_FALSE(key.IsValid());
      EXPECT_NE(std::string(key.GetError()).find(c.error), std::string::npos)
          << static_cast<LPCSTR>(key.GetError());
    }
  }
}

// The public-key rule: the exponent odd, 65,537 or more and below 2^256; the modulus odd and
// of 1,024 to 16,384 bits. Checked before the key's arithmetic is set up.
TEST_F(RsaKeyTest, WeakKeysBreakThePublicKeyRule) {
  const std::string n1024 = MakeTestKey(1024).strN;
  std::string even1024 = n1024;
  even1024.back() = '0';
  const std::string n16384 = "8" + std::string(4094, '0') + "1";
  const std::string n1023 = "4" + std::string(254, '0') + "1";
  struct Case {
    std::string e, m;
    const char* error;  // null: valid
  } const cases[] = {
      {"10001", n1024, nullptr},
      {"1", n1024, "e2e_publickey 1 is below 65537"},
      {"3", n1024, "e2e_publickey 3 is below 65537"},
      {"ffff", n1024, "e2e_publickey 65535 is below 65537"},
      {"10000", n1024, "e2e_publickey is even"},
      {"10002", n1024, "e2e_publickey is even"},
      {std::string(64, 'f'), n1024, nullptr},  // 2^256 - 1
      {"1" + std::string(63, '0') + "1", n1024, "e2e_publickey has 257 bits, not below 2^256"},
      {"10001", even1024, "e2e_modulus is even"},
      {"10001", n1023, "e2e_modulus has 1023 bits, fewer than 1024"},
      {"10001", "3", "e2e_modulus has 2 bits, fewer than 1024"},
      {"10001", n16384, nullptr},
      {"10001", "1" + std::string(4095, '0') + "1", "e2e_modulus has 16385 bits, more than 16384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.substr(0, 16) + " / " + c.m.substr(0, 16) + " of " +
                 std::to_string(c.m.size()));
    for (const CRsaKey::EVariant eVariant : {CRsaKey::ePlain, CRsaKey::ePkcs1}) {
      CBigInt::SetMaxDigitCount(2 * 1026 + 2);
      const CRsaKey key(eVariant, c.e.c_str(), "", c.m.c_str());
      EXPECT_EQ(std::string(key.GetError()), c.error ? c.error : "");
      CBigInt::SetMaxDigitCount(2 * 1026 + 2);
      EXPECT_EQ(std::string(CheckPublicKey(CBigInt::FromHex(CString(c.e.c_str())),
                                           CBigInt::FromHex(CString(c.m.c_str())))),
                c.error ? c.error : "");
    }
  }
}

// A capacity far above the key's needs is lowered to 2k + 2: the same block, less work.
TEST_F(RsaKeyTest, ACapacityAboveTheKeysNeedsIsLowered) {
  const CTestKey key = MakeTestKey(1024);
  CBigInt::SetMaxDigitCount(CBigInt::kDigitLimit);
  const CRsaKey wide(CRsaKey::ePlain, key.strE.c_str(), "", key.strN.c_str());
  ASSERT_TRUE(wide.IsValid()) << static_cast<LPCSTR>(wide.GetError());
  EXPECT_EQ(CBigInt::GetMaxDigitCount(), 130);
  EXPECT_EQ(wide.GetM().GetDigitCount(), 130);
  EXPECT_EQ(std::string(CBigInt::ToHex(wide.GetM())), key.strN);
  CBigInt x;
  x.SetDigit(0, 0x6261);
  x.SetDigit(1, 0x0163);
  const CBigInt y = wide.GetBarrett().PowMod(x, wide.GetE());
  BnPtr expected = NewBn();
  BnPtr base = ToBn(x);
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(expected.get(), base.get(), key.e.get(), key.n.get(), ctx);
  BN_CTX_free(ctx);
  EXPECT_EQ(BnHex(ToBn(y).get()), BnHex(expected.get()));
}

}  // namespace
