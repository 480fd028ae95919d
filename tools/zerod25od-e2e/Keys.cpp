#include "Keys.h"

#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

CBignumPtr GetKeyNumber(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) Fail(1, std::string("the key has no ") + name);
  return CBignumPtr(value, BN_free);
}

// BN_bn2hex text in lowercase without leading zeros.
std::string PageHex(const BIGNUM* x) {
  char* hex = BN_bn2hex(x);
  std::string text(hex);
  OPENSSL_free(hex);
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const size_t nonZero = text.find_first_not_of('0');
  return nonZero == std::string::npos ? "0" : text.substr(nonZero);
}

// Progress of a key generation on standard error: a dot per prime candidate, a plus per prime.
static int KeygenProgress(EVP_PKEY_CTX* context) {
  const int nStep = EVP_PKEY_CTX_get_keygen_info(context, 0);
  fputc(nStep == 0 ? '.' : nStep == 1 ? '+' : nStep == 3 ? '\n' : '*', stderr);
  fflush(stderr);
  return 1;
}

CKeyPtr GenerateKey(int nBits, bool bProgress) {
  CKeyContextPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), nBits) != 1) {
    Fail(1, "key generation failed: " + OpenSslError());
  }
  if (bProgress) {
    fprintf(stderr, "%s: generating a %d-bit key (a dot per prime candidate)\n", kProgram, nBits);
    EVP_PKEY_CTX_set_cb(context.get(), KeygenProgress);
  }
  if (EVP_PKEY_keygen(context.get(), &key) != 1) Fail(1, "key generation failed: " + OpenSslError());
  if (bProgress) fputs("done\n", stderr);
  return CKeyPtr(key, EVP_PKEY_free);
}

// 16-bit digits of the modulus, the capacity rule's k.
int DigitCount(const BIGNUM* n) { return (BN_num_bits(n) + 15) / 16; }

CPageParams PageParams(const EVP_PKEY* key) {
  CBignumPtr n = GetKeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
  CBignumPtr e = GetKeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
  return {PageHex(e.get()), PageHex(n.get()), 2 * DigitCount(n.get()) + 2};
}

void PrintPageParams(const CPageParams& params, bool bJson) {
  if (bJson) {
    printf("{\"e2e_publickey\": \"%s\", \"e2e_modulus\": \"%s\", \"e2e_maxdigits\": %d}\n",
           params.strPublicKey.c_str(), params.strModulus.c_str(), params.nMaxDigits);
  } else {
    printf("e2e_publickey %s\ne2e_modulus %s\ne2e_maxdigits %d\n", params.strPublicKey.c_str(),
           params.strModulus.c_str(), params.nMaxDigits);
  }
}

// --passin SOURCE as openssl reads it, without pass:TEXT (a command line is visible to others).
static std::string ReadPassphrase(const std::string& source) {
  auto firstLine = [](std::string text) {
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    return text;
  };
  if (source.compare(0, 4, "env:") == 0) {
    const char* value = getenv(source.c_str() + 4);
    if (!value) Fail(1, "--passin: the environment has no " + source.substr(4));
    return value;
  }
  if (source.compare(0, 5, "file:") == 0) return firstLine(ReadPath(source.substr(5)));
  if (source.compare(0, 3, "fd:") == 0) {
    const int fd = static_cast<int>(ParseInteger(source.substr(3), "--passin fd:"));
    FILE* file = fdopen(dup(fd), "rb");
    if (!file) Fail(1, "--passin: cannot read file descriptor " + source.substr(3));
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
    return firstLine(ReadStream(file, "file descriptor " + source.substr(3)));
  }
  if (source == "stdin") return firstLine(ReadStream(stdin, "standard input"));
  if (source.compare(0, 5, "pass:") == 0)
    Fail(2, "--passin pass: would show the passphrase to every user of this machine: use env:, "
            "file:, fd: or stdin");
  Fail(2, "--passin must be env:VAR, file:PATH, fd:N or stdin, not " + source);
}

namespace {

struct CPassphrase {
  const std::string* pText;  // null: none given
  bool bAsked = false;
};

int PassphraseCallback(char* buffer, int nSize, int /*rwflag*/, void* user) {
  auto* passphrase = static_cast<CPassphrase*>(user);
  passphrase->bAsked = true;
  if (!passphrase->pText || passphrase->pText->size() > static_cast<size_t>(nSize)) return -1;
  memcpy(buffer, passphrase->pText->data(), passphrase->pText->size());
  return static_cast<int>(passphrase->pText->size());
}

}  // namespace

// An RSA key from PEM: a private key (PKCS #1 or #8, encrypted or not) or, unless bPrivate, a
// public key.
CKeyPtr ReadKey(const std::string& path, const std::string* pPassin, bool bPrivate) {
  std::string passphrase;
  if (pPassin) passphrase = ReadPassphrase(*pPassin);
  const std::string pem = ReadPath(path);
  CPassphrase secret{pPassin ? &passphrase : nullptr};
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                          BIO_free);
  CKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, &secret),
              EVP_PKEY_free);
  OPENSSL_cleanse(passphrase.data(), passphrase.size());
  if (!key && secret.bAsked) {
    ERR_clear_error();
    Fail(1, pPassin ? path + " does not decrypt with this passphrase"
                    : path + " is encrypted: give its passphrase with --passin");
  }
  if (!key && !bPrivate) {
    ERR_clear_error();
    bio.reset(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  }
  ERR_clear_error();
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    Fail(1, path + (bPrivate ? " holds no RSA private key" : " holds no RSA key"));
  }
  return key;
}

