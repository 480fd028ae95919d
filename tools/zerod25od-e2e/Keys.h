// Keys of zerod25od-e2e: generated with OpenSSL, read from PEM (with a passphrase from a safe
// source), and the page parameters they give.
#pragma once

#include <string>

#include "ToolSupport.h"

// A number of the key (OSSL_PKEY_PARAM_RSA_N, _E, _D).
CBignumPtr GetKeyNumber(const EVP_PKEY* key, const char* name);
// Hexadecimal as the page gives it: lowercase, without leading zeros.
std::string PageHex(const BIGNUM* x);
// An RSA key of nBits with exponent 65537; bProgress shows a dot per prime candidate.
CKeyPtr GenerateKey(int nBits, bool bProgress = false);
// 16-bit digits of the modulus, the capacity rule's k.
int DigitCount(const BIGNUM* n);

struct CPageParams {
  std::string strPublicKey, strModulus;
  int nMaxDigits;
};

CPageParams PageParams(const EVP_PKEY* key);
void PrintPageParams(const CPageParams& params, bool bJson);

// An RSA key from PEM: a private key (PKCS #1 or #8, encrypted or not, the passphrase read from
// pPassin as --passin gives it) or, unless bPrivate, a public key.
CKeyPtr ReadKey(const std::string& path, const std::string* pPassin, bool bPrivate);
