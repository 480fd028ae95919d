// The service's buffers, status codes and the edge cases of SEED-ECB with PKCS #7 padding.
#include <cstring>
#include <functional>

#include "crypto/CryptService.h"
#include "tests/crypto/test_support.h"

namespace {

const char kPolicyKey[] = "q8!Lx5#T%sPn*";  // 13 characters, as the policy file uses

// Owns what the service returns, so a failed assertion leaks nothing.
struct Owned {
  CryptBuffer* p = nullptr;
  explicit Owned(CryptBuffer* buffer) : p(buffer) {}
  ~Owned() { CryptFreeBuffer(p); }
  Bytes bytes() const { return p ? Bytes(p->pbData, p->pbData + p->nLength) : Bytes(); }
};

struct OwnedKey {
  CryptKey* p;
  OwnedKey(const void* bytes, LONG length) : p(CryptNewKey(bytes, length, nullptr)) {}
  ~OwnedKey() { CryptFreeKey(p); }
};

Owned Buffer(const Bytes& bytes) {
  return Owned(CryptNewBuffer(bytes.data(), static_cast<LONG>(bytes.size()), nullptr));
}

TEST(CryptBuffers, NewBufferCopiesAndKeyRefusesEmpty) {
  DWORD status = 0;
  const char text[] = "abc";
  Owned copy(CryptNewBuffer(text, 3, &status));
  ASSERT_NE(copy.p, nullptr);
  EXPECT_EQ(status, eCryptSuccess);
  EXPECT_EQ(copy.p->nLength, 3);
  EXPECT_EQ(memcmp(copy.p->pbData, "abc", 3), 0);

  Owned zeros(CryptNewBuffer(nullptr, 5, &status));
  ASSERT_NE(zeros.p, nullptr);
  EXPECT_EQ(zeros.bytes(), Bytes(5, 0));

  Owned empty(CryptNewBuffer("", 0, &status));
  ASSERT_NE(empty.p, nullptr);
  EXPECT_NE(empty.p->pbData, nullptr);  // an empty buffer still has its bytes pointer
  EXPECT_EQ(empty.p->nLength, 0);

  EXPECT_EQ(CryptNewBuffer(text, -1, &status), nullptr);
  EXPECT_EQ(status, eCryptBufferFailed);
  EXPECT_EQ(CryptNewKey(text, 0, &status), nullptr);
  EXPECT_EQ(status, eCryptKeyFailed);
  EXPECT_EQ(CryptNewKey(nullptr, 4, &status), nullptr);
  EXPECT_EQ(status, eCryptKeyFailed);
  // Null status and null frees are allowed.
  CryptFreeBuffer(CryptNewBuffer(text, 3, nullptr));
  CryptFreeBuffer(nullptr);
  CryptFreeKey(nullptr);
}

TEST(CryptEncrypt, EmptyTextGivesOneBlockOfPaddingAndSixteenBytesGiveTwoBlocks) {
  OwnedKey key(kPolicyKey, 13);
  Owned empty = Buffer({});
  DWORD status = 0;
  Owned cipher(CryptEncrypt(9, key.p, nullptr, empty.p, 2, 8, &status));
  ASSERT_NE(cipher.p, nullptr);
  EXPECT_EQ(status, eCryptSuccess);
  ASSERT_EQ(cipher.p->nLength, 16);
  Bytes seedKey(kPolicyKey, kPolicyKey + 13);
  seedKey.resize(16, 0);
  EXPECT_EQ(OpenSslSeedEcb(seedKey, cipher.bytes(), false, false), Bytes(16, 16));

  Owned block = Buffer(Bytes(16, 0x41));
  Owned cipher2(CryptEncrypt(9, key.p, nullptr, block.p, 2, 8, &status));
  ASSERT_NE(cipher2.p, nullptr);
  EXPECT_EQ(cipher2.p->nLength, 32);
  const Bytes plain = OpenSslSeedEcb(seedKey, cipher2.bytes(), false, false);
  EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), Bytes(16, 16));
}

TEST(CryptEncrypt, RoundTripKeepsBytesAndLengthForLengthsUpTo40) {
  OwnedKey key(kPolicyKey, 13);
  for (int length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    const Bytes plain = RandomBytes(length);
    Owned data = Buffer(plain);
    DWORD status = 0;
    Owned cipher(CryptEncrypt(9, key.p, nullptr, data.p, 2, 8, &status));
    ASSERT_NE(cipher.p, nullptr);
    EXPECT_EQ(cipher.p->nLength, (length / 16 + 1) * 16);
    Owned back(CryptDecrypt(9, key.p, nullptr, cipher.p, 2, 8, &status));
    ASSERT_NE(back.p, nullptr);
    EXPECT_EQ(status, eCryptSuccess);
    EXPECT_EQ(back.bytes(), plain);
    // The padding stays behind the length.
    const int pad = 16 - length % 16;
    EXPECT_EQ(back.p->pbData[back.p->nLength + pad - 1], pad);
  }
}

TEST(CryptEncrypt, KeyIsTheFirstSixteenBytesCompletedWithZeros) {
  const char padded[16] = {'q', '8', '!', 'L', 'x', '5', '#', 'T',
                           '%', 's', 'P', 'n', '*', 0,   0,   0};
  const char longer[] = "0123456789abcdefEXTRA";
  OwnedKey short13(kPolicyKey, 13), full16(padded, 16), first16(longer, 16), long21(longer, 21);
  Owned data = Buffer(RandomBytes(37));
  Owned a(CryptEncrypt(9, short13.p, nullptr, data.p, 2, 8, nullptr));
  Owned b(CryptEncrypt(9, full16.p, nullptr, data.p, 2, 8, nullptr));
  Owned c(CryptEncrypt(9, first16.p, nullptr, data.p, 2, 8, nullptr));
  Owned d(CryptEncrypt(9, long21.p, nullptr, data.p, 2, 8, nullptr));
  ASSERT_TRUE(a.p && b.p && c.p && d.p);
  EXPECT_EQ(a.bytes(), b.bytes());
  EXPECT_EQ(c.bytes(), d.bytes());
  EXPECT_NE(a.bytes(), c.bytes());
}

TEST(CryptDecrypt, RefusesBadLengthsBadPaddingAndAnotherKey) {
  OwnedKey key(kPolicyKey, 13);
  Bytes seedKey(kPolicyKey, kPolicyKey + 13);
  seedKey.resize(16, 0);
  DWORD status = 0;
  for (int length : {0, 15, 17, 31}) {
    Owned data = Buffer(RandomBytes(length));
    EXPECT_EQ(CryptDecrypt(9, key.p, nullptr, data.p, 2, 8, &status), nullptr) << length;
    EXPECT_EQ(status, eCryptDecryptFailed);
  }

  // Cipher text of hand-made last blocks: pad byte 0, pad byte 17, and mixed pad bytes.
  Bytes zeroPad(16, 'x');
  zeroPad[15] = 0;
  Bytes tooLarge(16, 'x');
  tooLarge[15] = 17;
  Bytes mixed(16, 4);
  mixed[13] = 3;
  for (const Bytes& block : {zeroPad, tooLarge, mixed}) {
    Owned data = Buffer(OpenSslSeedEcb(seedKey, block, true, false));
    status = 0;
    EXPECT_EQ(CryptDecrypt(9, key.p, nullptr, data.p, 2, 8, &status), nullptr);
    EXPECT_EQ(status, eCryptDecryptFailed);
  }
  Bytes good(16, 4);
  Owned goodData = Buffer(OpenSslSeedEcb(seedKey, good, true, false));
  Owned goodPlain(CryptDecrypt(9, key.p, nullptr, goodData.p, 2, 8, &status));
  ASSERT_NE(goodPlain.p, nullptr);
  EXPECT_EQ(goodPlain.p->nLength, 12);

  // Another key fails unless its last block happens to end in valid padding.
  OwnedKey other("another key", 11);
  Owned data = Buffer(Bytes(100, 'p'));
  Owned cipher(CryptEncrypt(9, key.p, nullptr, data.p, 2, 8, nullptr));
  Bytes otherKey(16, 0);
  memcpy(otherKey.data(), "another key", 11);
  bool paddingValid = false;
  OpenSslSeedEcb(otherKey, cipher.bytes(), false, true, &paddingValid);
  Owned wrong(CryptDecrypt(9, other.p, nullptr, cipher.p, 2, 8, &status));
  EXPECT_EQ(wrong.p != nullptr, paddingValid);
  if (!paddingValid) {
    EXPECT_EQ(status, eCryptDecryptFailed);
  }
}

TEST(CryptService, RefusesUnknownIdentifiersModesAndMissingInput) {
  OwnedKey key(kPolicyKey, 13);
  Owned data = Buffer(Bytes(16, 1));
  CryptBuffer noBytes = {nullptr, 4, 4};
  // A length whose padded size no buffer length can hold (the bytes are never read).
  CryptBuffer noRoomForPadding = {data.p->pbData, 0x7FFFFFFF, 0x7FFFFFFF};
  using Call = std::function<CryptBuffer*(DWORD*)>;
  const struct {
    const char* what;
    Call call;
    DWORD expected;
  } cases[] = {
      {"cipher 7", [&](DWORD* s) { return CryptEncrypt(7, key.p, nullptr, data.p, 2, 8, s); },
       eCryptCipherFailed},
      {"decrypt cipher 7",
       [&](DWORD* s) { return CryptDecrypt(7, key.p, nullptr, data.p, 2, 8, s); },
       eCryptCipherFailed},
      {"no key", [&](DWORD* s) { return CryptEncrypt(9, nullptr, nullptr, data.p, 2, 8, s); },
       eCryptCipherFailed},
      {"mode 5", [&](DWORD* s) { return CryptEncrypt(9, key.p, nullptr, data.p, 5, 8, s); },
       eCryptEncryptFailed},
      {"decrypt mode 5", [&](DWORD* s) { return CryptDecrypt(9, key.p, nullptr, data.p, 5, 8, s); },
       eCryptDecryptFailed},
      {"no data", [&](DWORD* s) { return CryptEncrypt(9, key.p, nullptr, nullptr, 2, 8, s); },
       eCryptEncryptFailed},
      {"no bytes", [&](DWORD* s) { return CryptEncrypt(9, key.p, nullptr, &noBytes, 2, 8, s); },
       eCryptEncryptFailed},
      {"no room for padding",
       [&](DWORD* s) { return CryptEncrypt(9, key.p, nullptr, &noRoomForPadding, 2, 8, s); },
       eCryptEncryptFailed},
      {"decrypt no data",
       [&](DWORD* s) { return CryptDecrypt(9, key.p, nullptr, nullptr, 2, 8, s); },
       eCryptDecryptFailed},
      {"digest 5", [&](DWORD* s) { return CryptDigest(5, data.p, s); }, eCryptDigestFailed},
      {"digest no data", [&](DWORD* s) { return CryptDigest(3, nullptr, s); }, eCryptDigestFailed},
      {"digest no bytes", [&](DWORD* s) { return CryptDigest(3, &noBytes, s); },
       eCryptDigestFailed},
  };
  for (const auto& c : cases) {
    DWORD status = 0;
    EXPECT_EQ(c.call(&status), nullptr) << c.what;
    EXPECT_EQ(status, c.expected) << c.what;
    EXPECT_EQ(c.call(nullptr), nullptr) << c.what;  // no status wanted
  }
}

}  // namespace
