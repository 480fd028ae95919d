// DES-CBC as the policy file's text form uses it.
#include <cstring>

#include "crypto/CryptService.h"
#include "tests/crypto/test_support.h"

namespace {

TEST(CryptDesCbc, KnownAnswerOfTheCbcStandard) {
  // The CBC example of FIPS 81: "Now is the time for all " under 0123456789abcdef.
  const Bytes key = FromHex("0123456789abcdef");
  Bytes iv = FromHex("1234567890abcdef");
  const char* text = "Now is the time for all ";
  Bytes out(24);
  ASSERT_TRUE(CryptDesCbc(key.data(), iv.data(), reinterpret_cast<const BYTE*>(text), out.data(),
                          24, TRUE));
  EXPECT_EQ(ToHex(out), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  EXPECT_EQ(ToHex(iv), "683788499a7c05f6");  // the vector follows the chain

  Bytes iv2 = FromHex("1234567890abcdef");
  ASSERT_TRUE(CryptDesCbc(key.data(), iv2.data(), out.data(), out.data(), 24, FALSE));
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(CryptDesCbc, ParityBitsIgnoredWeakKeysAcceptedZeroVectorByDefault) {
  const Bytes plain = RandomBytes(64);
  const Bytes key = FromHex("0123456789abcdef");
  Bytes flipped = key;
  for (auto& b : flipped) b ^= 1;
  Bytes a(64), b(64), c(64);
  ASSERT_TRUE(CryptDesCbc(key.data(), nullptr, plain.data(), a.data(), 64, TRUE));
  ASSERT_TRUE(CryptDesCbc(flipped.data(), nullptr, plain.data(), b.data(), 64, TRUE));
  Bytes zeroIv(8, 0);
  ASSERT_TRUE(CryptDesCbc(key.data(), zeroIv.data(), plain.data(), c.data(), 64, TRUE));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);

  // A weak key is its own inverse on a block: encrypting twice gives the block back.
  const Bytes weak = FromHex("0101010101010101");
  Bytes block = FromHex("4e6f772069732074");
  const Bytes original = block;
  ASSERT_TRUE(CryptDesCbc(weak.data(), nullptr, block.data(), block.data(), 8, TRUE));
  EXPECT_NE(block, original);
  ASSERT_TRUE(CryptDesCbc(weak.data(), nullptr, block.data(), block.data(), 8, TRUE));
  EXPECT_EQ(block, original);
}

TEST(CryptDesCbc, RefusesPartialBlocksAndMissingPointers) {
  const Bytes key(8, 0x13);
  Bytes data(16, 0);
  for (LONG length : {1, 7, 9, 15, -8})
    EXPECT_FALSE(CryptDesCbc(key.data(), nullptr, data.data(), data.data(), length, TRUE))
        << length;
  EXPECT_FALSE(CryptDesCbc(nullptr, nullptr, data.data(), data.data(), 8, TRUE));
  EXPECT_FALSE(CryptDesCbc(key.data(), nullptr, nullptr, data.data(), 8, TRUE));
  EXPECT_TRUE(CryptDesCbc(key.data(), nullptr, data.data(), data.data(), 0, TRUE));
}

}  // namespace
