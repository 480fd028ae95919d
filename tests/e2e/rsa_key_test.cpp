// RSA keys in both variants: block sizes and the keys the arithmetic refuses.
#include <gtest/gtest.h>

#include <string>

#include "e2e/RsaKey.h"
#include "tests/e2e/e2e_test_util.h"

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
    const CRsaKey key(c.eVariant, c.e.c_str(), "", c.m.c_str());
    if (c.error == nullptr) {
      EXPECT_TRUE(key.IsValid()) << static_cast<LPCSTR>(key.GetError());
    } else {
      EXPECT_FALSE(key.IsValid());
      EXPECT_NE(std::string(key.GetError()).find(c.error), std::string::npos)
          << static_cast<LPCSTR>(key.GetError());
    }
  }
}

}  // namespace
