// One block of each scheme against OpenSSL doing the same, per key size, and the key
// construction that every GetText4 pays.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/TextEncryption.h"

namespace {

struct CBenchKey {
  std::shared_ptr<EVP_PKEY> pKey;
  std::shared_ptr<BIGNUM> n, e;
  CString strN, strE;
  int nMaxDigits = 0;
};

std::string Hex(const BIGNUM* x) {
  char* p = BN_bn2hex(x);
  std::string s(p);
  OPENSSL_free(p);
  return s;
}

const CBenchKey& Key(int nBits) {
  static std::map<int, CBenchKey> keys;
  auto it = keys.find(nBits);
  if (it != keys.end()) return it->second;
  CBenchKey& key = keys[nBits];
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_keygen_init(context);
  EVP_PKEY_CTX_set_rsa_keygen_bits(context, nBits);
  EVP_PKEY_keygen(context, &pkey);
  EVP_PKEY_CTX_free(context);
  key.pKey.reset(pkey, EVP_PKEY_free);
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
  key.n.reset(n, BN_free);
  key.e.reset(e, BN_free);
  key.strN = Hex(n).c_str();
  key.strE = Hex(e).c_str();
  key.nMaxDigits = 2 * ((BN_num_bits(n) + 15) / 16) + 2;
  return key;
}

CString RandomBlock(int nBytes) {
  std::vector<unsigned char> bytes(nBytes);
  RAND_bytes(bytes.data(), nBytes);
  return CString(reinterpret_cast<const char*>(bytes.data()), nBytes);
}

void BM_E2EBlock(benchmark::State& state) {
  const CBenchKey& key = Key(static_cast<int>(state.range(0)));
  CBigInt::SetMaxDigitCount(key.nMaxDigits);
  const CRsaKey rsa(CRsaKey::ePlain, key.strE, CString(), key.strN);
  const CString strBlock = RandomBlock(rsa.GetChunkSize());
  for (auto _ : state) benchmark::DoNotOptimize(EncryptBlocksPlain(rsa, strBlock));
}

void BM_OpenSslModExpDecimal(benchmark::State& state) {
  const CBenchKey& key = Key(static_cast<int>(state.range(0)));
  const int nChunk = 2 * ((BN_num_bits(key.n.get()) + 15) / 16 - 1);
  const CString strBlock = RandomBlock(nChunk);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> x(
      BN_lebin2bn(reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(strBlock)), nChunk,
                  nullptr),
      BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_new(), BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  for (auto _ : state) {
    BN_mod_exp(y.get(), x.get(), key.e.get(), key.n.get(), ctx.get());
    char* decimal = BN_bn2dec(y.get());
    benchmark::DoNotOptimize(decimal);
    OPENSSL_free(decimal);
  }
}

void BM_TovelBlock(benchmark::State& state) {
  const CBenchKey& key = Key(static_cast<int>(state.range(0)));
  CBigInt::SetMaxDigitCount(key.nMaxDigits);
  const CRsaKey rsa(CRsaKey::ePkcs1, key.strE, CString(), key.strN);
  const CString strSlice(std::string(117, 'Q').c_str());
  for (auto _ : state) benchmark::DoNotOptimize(EncryptBlocksPkcs1(rsa, strSlice));
}

void BM_OpenSslPkcs1Hex(benchmark::State& state) {
  const CBenchKey& key = Key(static_cast<int>(state.range(0)));
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new(key.pKey.get(), nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY_encrypt_init(context.get());
  EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
  const std::string slice(117, 'Q');
  std::vector<unsigned char> cipher(EVP_PKEY_get_size(key.pKey.get()));
  std::string hex;
  for (auto _ : state) {
    size_t nCipher = cipher.size();
    EVP_PKEY_encrypt(context.get(), cipher.data(), &nCipher,
                     reinterpret_cast<const unsigned char*>(slice.data()), slice.size());
    static const char kHex[] = "0123456789abcdef";
    hex.resize(2 * nCipher);
    for (size_t i = 0; i < nCipher; ++i) {
      hex[2 * i] = kHex[cipher[i] >> 4];
      hex[2 * i + 1] = kHex[cipher[i] & 0xF];
    }
    benchmark::DoNotOptimize(hex.data());
  }
}

void BM_RsaKeyBuild(benchmark::State& state) {
  const CBenchKey& key = Key(static_cast<int>(state.range(0)));
  CBigInt::SetMaxDigitCount(key.nMaxDigits);
  for (auto _ : state) {
    const CRsaKey rsa(CRsaKey::ePlain, key.strE, CString(), key.strN);
    benchmark::DoNotOptimize(rsa.GetChunkSize());
  }
}

}  // namespace

BENCHMARK(BM_E2EBlock)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslModExpDecimal)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TovelBlock)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslPkcs1Hex)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaKeyBuild)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
