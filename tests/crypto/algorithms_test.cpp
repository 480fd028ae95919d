// SEED and HAS-160 against their standards' test vectors and against independent
// implementations: libcrypto's SEED and librhash's HAS-160.
#include <rhash.h>

#include "crypto/CryptService.h"
#include "crypto/Has160.h"
#include "crypto/Seed.h"
#include "tests/crypto/test_support.h"

namespace {

struct SeedVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The four known-answer blocks of the SEED standard.
const SeedVector kSeedVectors[] = {
    {"00000000000000000000000000000000", "000102030405060708090a0b0c0d0e0f",
     "5ebac6e0054e166819aff1cc6d346cdb"},
    {"000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000000",
     "c11f22f20140505084483597e4370f43"},
    {"4706480851e61be85d74bfb3fd956185", "83a2f8a288641fb9a4e9a5cc2f131c7d",
     "ee54d13ebcae706d226bc3142cd40d4a"},
    {"28dbc3bc49ffd87dcfa509b11d422be7", "b41e6be2eba84a148e2eed84593c5ec7",
     "9b9b7bfcd1813cb95d0b3618f40f5122"},
};

TEST(Seed, StandardVectorsEncryptAndDecrypt) {
  for (const SeedVector& v : kSeedVectors) {
    SCOPED_TRACE(v.key);
    SeedRoundKeys keys;
    SeedSetKey(FromHex(v.key).data(), &keys);
    Bytes block = FromHex(v.plain);
    SeedEncryptBlock(keys, block.data(), block.data());
    EXPECT_EQ(ToHex(block), v.cipher);
    SeedDecryptBlock(keys, block.data(), block.data());
    EXPECT_EQ(ToHex(block), v.plain);
  }
}

TEST(Seed, FirstRoundKeysOfTheZeroKey) {
  // Round keys that the standard lists for the all-zero key.
  SeedRoundKeys keys;
  const Bytes zero(16, 0);
  SeedSetKey(zero.data(), &keys);
  EXPECT_EQ(keys.k[0], 0x7C8F8C7Eu);
  EXPECT_EQ(keys.k[1], 0xC737A22Cu);
}

TEST(Seed, ServiceMatchesOpenSslOnRandomInputsOfEveryLength) {
  for (size_t length = 0; length <= 400; ++length) {
    SCOPED_TRACE(length);
    const Bytes key = RandomBytes(16);
    const Bytes plain = RandomBytes(length);
    CryptKey* pKey = CryptNewKey(key.data(), 16, nullptr);
    CryptBuffer* pData = CryptNewBuffer(plain.data(), static_cast<LONG>(length), nullptr);
    DWORD status = 0;
    CryptBuffer* pCipher = CryptEncrypt(9, pKey, nullptr, pData, 2, 8, &status);
    ASSERT_NE(pCipher, nullptr);
    EXPECT_EQ(status, eCryptSuccess);
    const Bytes expected = OpenSslSeedEcb(key, plain, true, true);
    ASSERT_EQ(ToHex(pCipher->pbData, pCipher->nLength), ToHex(expected));

    // And what OpenSSL encrypted decrypts here to the original.
    CryptBuffer* pTheirs =
        CryptNewBuffer(expected.data(), static_cast<LONG>(expected.size()), nullptr);
    CryptBuffer* pPlain = CryptDecrypt(9, pKey, nullptr, pTheirs, 2, 8, &status);
    ASSERT_NE(pPlain, nullptr);
    EXPECT_EQ(status, eCryptSuccess);
    EXPECT_EQ(ToHex(pPlain->pbData, pPlain->nLength), ToHex(plain));
    CryptFreeBuffer(pPlain);
    CryptFreeBuffer(pTheirs);
    CryptFreeBuffer(pCipher);
    CryptFreeBuffer(pData);
    CryptFreeKey(pKey);
  }
}

struct DigestVector {
  std::string message;
  const char* digest;
};

TEST(Has160, StandardVectors) {
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  const DigestVector vectors[] = {
      {"", "307964ef34151d37c8047adec7ab50f4ff89762d"},
      {"a", "4872bcbc4cd0f0a9dc7c2f7045e5b43b6c830db8"},
      {"abc", "975e810488cf2a3d49838478124afce4b1c78804"},
      {"message digest", "2338dbc8638d31225f73086246ba529f96710bc6"},
      {"abcdefghijklmnopqrstuvwxyz", "596185c9ab6703d0d0dbb98702bc0f5729cd1d3c"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "cb5d7efbca2f02e0fb7167cabb123af5795764e5"},
      {digits, "07f05c8c0773c55ca3a5a695ce6aca4c438911b5"},
      {std::string(1000000, 'a'), "d6ad6f0608b878da9b87999c2525cc84f4c9f18d"},
  };
  for (const DigestVector& v : vectors) {
    unsigned char digest[20];
    Has160(v.message.data(), v.message.size(), digest);
    EXPECT_EQ(ToHex(digest, 20), v.digest) << v.message.substr(0, 40);
  }
}

TEST(Has160, ServiceMatchesRhashOnRandomInputsOfEveryLength) {
  rhash_library_init();
  for (size_t length = 0; length <= 400; ++length) {
    SCOPED_TRACE(length);
    const Bytes message = RandomBytes(length);
    unsigned char expected[20];
    ASSERT_EQ(rhash_msg(RHASH_HAS160, message.data(), length, expected), 0);
    CryptBuffer* pData = CryptNewBuffer(message.data(), static_cast<LONG>(length), nullptr);
    DWORD status = 0;
    CryptBuffer* pDigest = CryptDigest(3, pData, &status);
    ASSERT_NE(pDigest, nullptr);
    EXPECT_EQ(status, eCryptSuccess);
    ASSERT_EQ(pDigest->nLength, 20);
    EXPECT_EQ(ToHex(pDigest->pbData, 20), ToHex(expected, 20));
    CryptFreeBuffer(pDigest);
    CryptFreeBuffer(pData);
  }
  // A few large inputs cross many blocks.
  for (size_t length : {4096u, 65537u, 1u << 20}) {
    const Bytes message = RandomBytes(length);
    unsigned char expected[20], actual[20];
    ASSERT_EQ(rhash_msg(RHASH_HAS160, message.data(), length, expected), 0);
    Has160(message.data(), length, actual);
    EXPECT_EQ(ToHex(actual, 20), ToHex(expected, 20)) << length;
  }
}

}  // namespace
