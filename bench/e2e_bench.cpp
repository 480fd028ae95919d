// One block of each scheme against OpenSSL doing the same, per key size, and the key
// construction. The summary figures time the whole encryption of a GetText4 call as a page
// makes it (hexadecimal parameters in, text out) against OpenSSL doing the same work, and the
// slowest call a page can ask for at 4,096 bits.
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

#include "bench/BenchFigure.h"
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

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BnPtr FromHex(const char* hex) {
  BIGNUM* p = nullptr;
  BN_hex2bn(&p, hex);
  return BnPtr(p, BN_free);
}

// OpenSSL doing what EncryptE2E does for a text of up to 12 bytes: the numbers from the page's
// hexadecimal texts, the Montgomery set-up, the marked block read little-endian, the power and
// its decimal text.
std::string OpenSslE2ECall(const CString& strE, const CString& strN, const std::string& text,
                           BN_CTX* ctx) {
  BnPtr n = FromHex(strN), e = FromHex(strE);
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, n.get(), ctx);
  const int nChunk = 2 * ((BN_num_bits(n.get()) + 15) / 16 - 1);
  std::vector<unsigned char> block(nChunk, 0);
  std::copy(text.begin(), text.end(), block.begin());
  block[text.size()] = 0x01;
  BnPtr x(BN_lebin2bn(block.data(), nChunk, nullptr), BN_free), y(BN_new(), BN_free);
  BN_mod_exp_mont(y.get(), x.get(), e.get(), n.get(), ctx, mont);
  char* decimal = BN_bn2dec(y.get());
  std::string result(decimal);
  OPENSSL_free(decimal);
  BN_MONT_CTX_free(mont);
  return result;
}

// OpenSSL doing what EncryptTovel does for a text of one slice: Base64, the numbers from the
// hexadecimal texts, the Montgomery set-up, a PKCS #1 v1.5 block with random non-zero padding,
// the power and its hexadecimal text.
std::string OpenSslTovelCall(const CString& strE, const CString& strN, const std::string& text,
                             BN_CTX* ctx) {
  std::vector<unsigned char> base64(4 * ((text.size() + 2) / 3) + 1);
  const int nBase64 = EVP_EncodeBlock(base64.data(),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  BnPtr n = FromHex(strN), e = FromHex(strE);
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, n.get(), ctx);
  const int k = BN_num_bytes(n.get());
  std::vector<unsigned char> block(k);
  const int nPadding = k - 3 - nBase64;
  block[0] = 0;
  block[1] = 2;
  RAND_bytes(&block[2], nPadding);
  for (int i = 2; i < 2 + nPadding; ++i) {
    while (block[i] == 0) RAND_bytes(&block[i], 1);
  }
  block[2 + nPadding] = 0;
  std::copy(base64.begin(), base64.begin() + nBase64, block.begin() + 3 + nPadding);
  BnPtr x(BN_bin2bn(block.data(), k, nullptr), BN_free), y(BN_new(), BN_free);
  BN_mod_exp_mont(y.get(), x.get(), e.get(), n.get(), ctx, mont);
  char* hex = BN_bn2hex(y.get());
  std::string result(hex);
  OPENSSL_free(hex);
  BN_MONT_CTX_free(mont);
  return result;
}

CE2EKeyParams PageParams(const CString& strE, const CString& strN, int nMaxDigits) {
  CE2EKeyParams params;
  params.strPublicKey = strE;
  params.strModulus = strN;
  params.nMaxDigits = nMaxDigits;
  return params;
}

void PrintCallFigures() {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  const std::string typed12 = "correct hors";
  const std::string typed87(87, 'p');  // 116 Base64 characters: one slice, one block
  for (const int nBits : {1024, 2048, 4096}) {
    const CBenchKey& key = Key(nBits);
    const CE2EKeyParams params = PageParams(key.strE, key.strN, key.nMaxDigits);
    const int nCalls = nBits >= 4096 ? 10 : 50;
    const CPairTiming e2e = TimeInTurns(
        [&] { benchmark::DoNotOptimize(EncryptE2E(typed12.c_str(), 1, params)); },
        [&] { benchmark::DoNotOptimize(OpenSslE2ECall(key.strE, key.strN, typed12, ctx.get())); },
        nCalls);
    PrintTimeFigure("GetText4 E2E call, " + std::to_string(nBits) + " bits", e2e, "OpenSSL");
    const CPairTiming tovel = TimeInTurns(
        [&] { benchmark::DoNotOptimize(EncryptTovel(typed87.c_str(), params)); },
        [&] {
          benchmark::DoNotOptimize(OpenSslTovelCall(key.strE, key.strN, typed87, ctx.get()));
        },
        nCalls);
    PrintTimeFigure("GetText4 Tovel call, " + std::to_string(nBits) + " bits", tovel, "OpenSSL");
  }

  // The slowest call a page can ask for with a 4,096-bit modulus: the largest exponent the
  // key rule lets through (2^256 - 1), the largest digit capacity, and parameters that change
  // at every call so that no prepared key is reused; one block of each scheme. One call a
  // round: a call takes a millisecond or two, rounds of several calls rarely escape being
  // preempted on a loaded machine, and a preempted round counts tens of milliseconds.
  const CBenchKey& key = Key(4096);
  const CString strE(std::string(64, 'f').c_str());
  int nToggle = 0;
  auto worstParams = [&] {
    return PageParams(strE, key.strN, CBigInt::kDigitLimit - (nToggle++ & 1));
  };
  const CPairTiming worstE2E = TimeInTurns(
      [&] { benchmark::DoNotOptimize(EncryptE2E(typed12.c_str(), 1, worstParams())); },
      [&] { benchmark::DoNotOptimize(OpenSslE2ECall(strE, key.strN, typed12, ctx.get())); }, 1,
      40);
  PrintTimeFigure("GetText4 E2E worst page parameters, 4096 bits", worstE2E, "OpenSSL",
                  "< 5 ms");
  const CPairTiming worstTovel = TimeInTurns(
      [&] { benchmark::DoNotOptimize(EncryptTovel(typed87.c_str(), worstParams())); },
      [&] { benchmark::DoNotOptimize(OpenSslTovelCall(strE, key.strN, typed87, ctx.get())); }, 1,
      40);
  PrintTimeFigure("GetText4 Tovel worst page parameters, 4096 bits", worstTovel, "OpenSSL",
                  "< 5 ms");
}

}  // namespace

BENCHMARK(BM_E2EBlock)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslModExpDecimal)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TovelBlock)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslPkcs1Hex)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaKeyBuild)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintCallFigures();
  benchmark::Shutdown();
  return 0;
}
