// OpenSSL as the oracle for the e2e tests: numbers, keys, raw private-key decryption.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e/BigInt.h"

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

inline BnPtr NewBn() { return BnPtr(BN_new(), BN_free); }

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Hexadecimal of the magnitude, lowercase, no sign ("0" for zero).
inline std::string BnHex(const BIGNUM* x) {
  BnPtr copy(BN_dup(x), BN_free);
  BN_set_negative(copy.get(), 0);
  char* p = BN_bn2hex(copy.get());
  std::string s = Lower(p);
  OPENSSL_free(p);
  return s;
}

inline CBigInt ToBigInt(const BIGNUM* x) {
  const std::string hex = BnHex(x);
  CBigInt r = CBigInt::FromHex(hex.c_str(), static_cast<int>(hex.size()));
  r.SetNegative(BN_is_negative(x) != 0);
  return r;
}

inline BnPtr ToBn(const CBigInt& x) {
  const CString hex = CBigInt::ToHex(x);
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, hex);
  BN_set_negative(p, x.IsNegative() && !BN_is_zero(p));
  return BnPtr(p, BN_free);
}

// Random magnitude of exactly nBits bits (0 gives zero), negative when asked.
inline BnPtr RandomBn(int nBits, bool bNegative = false) {
  BnPtr x = NewBn();
  if (nBits > 0) BN_rand(x.get(), nBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BN_set_negative(x.get(), bNegative ? 1 : 0);
  return x;
}

inline std::string RandomBytes(std::mt19937& rng, int nLength) {
  std::string s(nLength, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// An RSA key pair from OpenSSL's key generation, or from two primes of OpenSSL where it makes
// no key of that size.
struct CTestKey {
  int nBits = 0;
  std::shared_ptr<EVP_PKEY> pKey;  // n, e and d only for the keys made from two primes
  std::shared_ptr<BIGNUM> n, e, d;
  std::string strN, strE;  // lowercase hexadecimal

  int Digits() const { return (BN_num_bits(n.get()) + 15) / 16; }
  // A digit capacity that is just enough.
  int MaxDigits() const { return 2 * Digits() + 2; }

  // c^d mod n as nBytes big-endian bytes (OpenSSL's raw private-key operation when there is
  // an OpenSSL key).
  std::vector<unsigned char> RawDecrypt(const BIGNUM* c, size_t nBytes) const;
  // RSAES-PKCS1-v1_5 decryption by OpenSSL; false when OpenSSL refuses the block.
  bool Pkcs1Decrypt(const BIGNUM* c, std::string& data) const;
};

CTestKey MakeTestKey(int nBits);
