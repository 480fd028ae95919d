// SEED encryption and HAS-160 throughput of the service against libcrypto's SEED and
// librhash's HAS-160, in the same run and on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <rhash.h>

#include <vector>

#include "bench/BenchFigure.h"
#include "crypto/CryptService.h"
#include "crypto/Has160.h"
#include "crypto/Seed.h"

namespace {

const unsigned char kKey[16] = {0x47, 0x06, 0x48, 0x08, 0x51, 0xE6, 0x1B, 0xE8,
                                0x5D, 0x74, 0xBF, 0xB3, 0xFD, 0x95, 0x61, 0x85};

std::vector<unsigned char> Input(size_t n) {
  std::vector<unsigned char> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  return data;
}

void SeedEcb_Ours(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Input(n), out(n);
  SeedRoundKeys keys;
  SeedSetKey(kKey, &keys);
  for (auto _ : state) {
    SeedEncryptEcb(keys, in.data(), out.data(), n / 16);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void SeedEcb_OpenSsl(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Input(n), out(n + 16);
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (legacy == nullptr || cipher == nullptr ||
      EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1) {
    state.SkipWithError("OpenSSL's SEED is not available (legacy provider)");
  } else {
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
      int written = 0;
      EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(n));
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (base) OSSL_PROVIDER_unload(base);
}

// The service call the policy file makes: buffer, padding, ECB, result buffer.
void SeedService_Encrypt(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Input(n);
  CryptKey* pKey = CryptNewKey(kKey, 13, nullptr);
  CryptBuffer* pData = CryptNewBuffer(in.data(), static_cast<LONG>(n), nullptr);
  for (auto _ : state) {
    CryptBuffer* pCipher =
        CryptEncrypt(eCryptCipherSeed, pKey, nullptr, pData, eCryptModeEcb, 8, nullptr);
    benchmark::DoNotOptimize(pCipher);
    CryptFreeBuffer(pCipher);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  CryptFreeBuffer(pData);
  CryptFreeKey(pKey);
}

void Has160_Ours(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Input(n);
  unsigned char digest[20];
  for (auto _ : state) {
    Has160(in.data(), n, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void Has160_Rhash(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in = Input(n);
  unsigned char digest[20];
  rhash_library_init();
  for (auto _ : state) {
    rhash_msg(RHASH_HAS160, in.data(), n, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

BENCHMARK(SeedEcb_Ours)->Arg(4096)->Arg(65536);
BENCHMARK(SeedEcb_OpenSsl)->Arg(4096)->Arg(65536);
BENCHMARK(SeedService_Encrypt)->Arg(4096);
BENCHMARK(Has160_Ours)->Arg(4096)->Arg(65536);
BENCHMARK(Has160_Rhash)->Arg(4096)->Arg(65536);

namespace {

// A throughput figure: bytes per second of each side over the same buffer, taking turns.
void PrintThroughputFigure(const std::string& name, const CPairTiming& timing, size_t nBytes,
                           const std::string& referenceName) {
  const double dOurs = static_cast<double>(nBytes) / timing.dOurs / 1e6;
  const double dReference = static_cast<double>(nBytes) / timing.dReference / 1e6;
  PrintFigure(name, FormatRate(dOurs, "MB/s"), referenceName + " " + FormatRate(dReference, "MB/s"),
              dOurs / dReference, ">= 1.0");
}

void PrintSummaryFigures() {
  const size_t n = 65536;
  std::vector<unsigned char> in = Input(n), out(n + 16);
  SeedRoundKeys keys;
  SeedSetKey(kKey, &keys);
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SEED-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (legacy != nullptr && cipher != nullptr &&
      EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) == 1) {
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const CPairTiming seed = TimeInTurns(
        [&] {
          SeedEncryptEcb(keys, in.data(), out.data(), n / 16);
          benchmark::DoNotOptimize(out.data());
        },
        [&] {
          int written = 0;
          EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(n));
          benchmark::DoNotOptimize(out.data());
        },
        20);
    PrintThroughputFigure("SEED-ECB, 64 KiB", seed, n, "OpenSSL");
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (base) OSSL_PROVIDER_unload(base);

  unsigned char digest[20];
  rhash_library_init();
  const CPairTiming has160 = TimeInTurns(
      [&] {
        Has160(in.data(), n, digest);
        benchmark::DoNotOptimize(digest);
      },
      [&] {
        rhash_msg(RHASH_HAS160, in.data(), n, digest);
        benchmark::DoNotOptimize(digest);
      },
      20);
  PrintThroughputFigure("HAS-160, 64 KiB", has160, n, "librhash");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintSummaryFigures();
  benchmark::Shutdown();
  return 0;
}
