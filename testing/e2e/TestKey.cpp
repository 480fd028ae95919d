#include "testing/e2e/TestKey.h"

#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <map>

namespace {

std::shared_ptr<BIGNUM> Shared(BIGNUM* x) { return std::shared_ptr<BIGNUM>(x, BN_free); }

// OpenSSL's key pair, or null when OpenSSL makes the modulus another size (it rounds some
// sizes).
bool OpenSslKey(int nBits, CTestKey& key) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_keygen_init(context);
  EVP_PKEY_CTX_set_rsa_keygen_bits(context, nBits);
  EVP_PKEY_keygen(context, &pkey);
  EVP_PKEY_CTX_free(context);
  key.pKey.reset(pkey, EVP_PKEY_free);
  BIGNUM *n = nullptr, *e = nullptr, *d = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
  key.n = Shared(n);
  key.e = Shared(e);
  key.d = Shared(d);
  key.nBits = nBits;
  return BN_num_bits(n) == nBits;
}

// Two primes whose product has exactly nBits bits, e = 65537, d = e^-1 mod (p-1)(q-1).
CTestKey PrimesKey(int nBits) {
  CTestKey key;
  key.nBits = nBits;
  BN_CTX* ctx = BN_CTX_new();
  BnPtr p = NewBn(), q = NewBn(), n = NewBn(), phi = NewBn(), p1 = NewBn(), q1 = NewBn();
  BnPtr e = NewBn(), d = NewBn();
  BN_set_word(e.get(), 65537);
  for (;;) {
    BN_generate_prime_ex(p.get(), (nBits + 1) / 2, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q.get(), nBits / 2, 0, nullptr, nullptr, nullptr);
    BN_mul(n.get(), p.get(), q.get(), ctx);
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx);
    if (BN_cmp(p.get(), q.get()) != 0 && BN_num_bits(n.get()) == nBits &&
        BN_mod_inverse(d.get(), e.get(), phi.get(), ctx) != nullptr) {
      break;
    }
  }
  BN_CTX_free(ctx);
  // An OpenSSL key of n, e and d, so that OpenSSL decrypts for these keys too.
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_D, d.get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (context && EVP_PKEY_fromdata_init(context) == 1 &&
      EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_KEYPAIR, params) == 1) {
    key.pKey.reset(pkey, EVP_PKEY_free);
  }
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  key.n = Shared(n.release());
  key.e = Shared(e.release());
  key.d = Shared(d.release());
  return key;
}

}  // namespace

CTestKey MakeTestKey(int nBits) {
  // One key per size and process: key generation is the slow part of these tests.
  static std::map<int, CTestKey> keys;
  auto it = keys.find(nBits);
  if (it != keys.end()) return it->second;
  CTestKey key;
  if (nBits < 512 || !OpenSslKey(nBits, key)) key = PrimesKey(nBits);
  key.strN = BnHex(key.n.get());
  key.strE = BnHex(key.e.get());
  keys[nBits] = key;
  return key;
}

std::vector<unsigned char> CTestKey::RawDecrypt(const BIGNUM* c, size_t nBytes) const {
  std::vector<unsigned char> out(nBytes, 0);
  if (pKey) {
    const size_t nKeyBytes = static_cast<size_t>(BN_num_bytes(n.get()));
    std::vector<unsigned char> in(nKeyBytes), plain(nKeyBytes);
    BN_bn2binpad(c, in.data(), static_cast<int>(nKeyBytes));
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(pKey.get(), nullptr);
    size_t nOut = plain.size();
    EVP_PKEY_decrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING);
    const bool bOk = EVP_PKEY_decrypt(context, plain.data(), &nOut, in.data(), in.size()) == 1;
    EVP_PKEY_CTX_free(context);
    if (!bOk) return {};
    BnPtr m(BN_bin2bn(plain.data(), static_cast<int>(nOut), nullptr), BN_free);
    if (BN_num_bytes(m.get()) > static_cast<int>(nBytes)) return {};
    BN_bn2binpad(m.get(), out.data(), static_cast<int>(nBytes));
    return out;
  }
  BN_CTX* ctx = BN_CTX_new();
  BnPtr m = NewBn();
  BN_mod_exp(m.get(), c, d.get(), n.get(), ctx);
  BN_CTX_free(ctx);
  if (BN_num_bytes(m.get()) > static_cast<int>(nBytes)) return {};
  BN_bn2binpad(m.get(), out.data(), static_cast<int>(nBytes));
  return out;
}

bool CTestKey::Pkcs1Decrypt(const BIGNUM* c, std::string& data) const {
  const size_t nKeyBytes = static_cast<size_t>(BN_num_bytes(n.get()));
  std::vector<unsigned char> in(nKeyBytes), out(nKeyBytes);
  BN_bn2binpad(c, in.data(), static_cast<int>(nKeyBytes));
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(pKey.get(), nullptr);
  size_t nOut = out.size();
  EVP_PKEY_decrypt_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  const bool bOk = EVP_PKEY_decrypt(context, out.data(), &nOut, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(context);
  if (bOk) data.assign(reinterpret_cast<const char*>(out.data()), nOut);
  return bOk;
}
