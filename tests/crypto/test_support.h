// Helpers of the crypto tests: hex text, random bytes, and OpenSSL's SEED as the oracle.
#pragma once

#if defined(_WIN32)
#include <random>
#else
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::string ToHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += digits[p[i] >> 4];
    text += digits[p[i] & 15];
  }
  return text;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

inline Bytes RandomBytes(size_t n) {
  Bytes bytes(n);
#if defined(_WIN32)
  static std::random_device device;  // no OpenSSL in the Windows build
  for (auto& b : bytes) b = static_cast<unsigned char>(device());
#else
  if (n != 0) {
    EXPECT_EQ(RAND_bytes(bytes.data(), static_cast<int>(n)), 1);
  }
#endif
  return bytes;
}

#if !defined(_WIN32)

// SEED-ECB of libcrypto's legacy provider; padding on gives PKCS #7.
inline Bytes OpenSslSeedEcb(const Bytes& key, const Bytes& in, bool encrypt, bool padding,
                            bool* ok = nullptr) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  EXPECT_NE(legacy, nullptr);
  EXPECT_NE(base, nullptr);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
  EXPECT_NE(cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  bool good = EVP_CipherInit_ex2(ctx, cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) == 1;
  good = good && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1;
  good =
      good && EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1;
  good = good && EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (ok != nullptr) *ok = good;
  out.resize(good ? n1 + n2 : 0);
  return out;
}
#endif
