// bench: our block encryption against OpenSSL's, one key and one block per size.
#include <openssl/core_names.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Keys.h"
#include "e2e/TextEncryption.h"

const char kBenchUsage[] =
    "usage: zerod25od-e2e bench\n"
    "\n"
    "Times, with one key and one block per size (1024, 2048 and 4096 bits), E2E encryption\n"
    "of a block with its decimal text against OpenSSL's BN_mod_exp and BN_bn2dec, and Tovel\n"
    "encryption of a block with its hexadecimal text against OpenSSL's RSA PKCS #1 v1.5\n"
    "encryption with hexadecimal output. One line per figure:\n"
    "  SCHEME-BITS ours MICROSECONDS us openssl MICROSECONDS us ratio OURS/OPENSSL\n"
    "The last line is \"e2e-2048 ratio R\".\n";

// Failure with a message; Run returns it as the exit status.
namespace {


// Microseconds per call of ours and of OpenSSL's: the best of many rounds, the two taking turns,
// which shrugs off load from other processes.
std::pair<double, double> BestMicroseconds(const std::function<void()>& ours,
                                           const std::function<void()>& openSsl, int nPerRound) {
  auto time = [nPerRound](const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < nPerRound; ++i) call();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / nPerRound;
  };
  std::pair<double, double> best(1e30, 1e30);
  for (int round = 0; round < 30; ++round) {
    best.first = std::min(best.first, time(ours));
    best.second = std::min(best.second, time(openSsl));
  }
  return best;
}

void PrintFigure(const char* scheme, int nBits, const std::pair<double, double>& figures) {
  printf("%s-%d ours %.2f us openssl %.2f us ratio %.2f\n", scheme, nBits, figures.first,
         figures.second, figures.first / figures.second);
  fflush(stdout);
}

}  // namespace

int Bench(int argc, char** argv) {
  CArguments args(argc, argv, kBenchUsage, {}, 0);
  double dE2E2048 = 0;
  for (const int nBits : {1024, 2048, 4096}) {
    CKeyPtr key = GenerateKey(nBits);
    CBignumPtr n = GetKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N);
    CBignumPtr e = GetKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_E);
    const CString strN(PageHex(n.get()).c_str()), strE(PageHex(e.get()).c_str());
    const int nPerRound = nBits >= 4096 ? 20 : 100;

    // E2E: one block of random bytes, its decimal text.
    CBigInt::SetMaxDigitCount(2 * DigitCount(n.get()) + 2);
    const CRsaKey plainKey(CRsaKey::ePlain, strE, CString(), strN);
    std::vector<unsigned char> block(plainKey.GetChunkSize());
    RAND_bytes(block.data(), static_cast<int>(block.size()));
    const CString strBlock(reinterpret_cast<const char*>(block.data()),
                           static_cast<int>(block.size()));
    CBignumPtr x(BN_lebin2bn(block.data(), static_cast<int>(block.size()), nullptr), BN_free);
    CBignumPtr y(BN_new(), BN_free);
    std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> bnContext(BN_CTX_new(), BN_CTX_free);
    char* pszDecimal = nullptr;
    auto openSslE2E = [&] {
      BN_mod_exp(y.get(), x.get(), e.get(), n.get(), bnContext.get());
      OPENSSL_free(pszDecimal);
      pszDecimal = BN_bn2dec(y.get());
    };
    openSslE2E();
    if (EncryptBlocksPlain(plainKey, strBlock) != CString(pszDecimal))
      Fail(1, "E2E block differs from OpenSSL's");
    const std::pair<double, double> e2e =
        BestMicroseconds([&] { EncryptBlocksPlain(plainKey, strBlock); }, openSslE2E, nPerRound);
    OPENSSL_free(pszDecimal);
    PrintFigure("e2e", nBits, e2e);
    if (nBits == 2048) dE2E2048 = e2e.first / e2e.second;

    // Tovel: one full slice of Base64 text in one PKCS #1 v1.5 block, its hexadecimal text.
    const CRsaKey pkcsKey(CRsaKey::ePkcs1, strE, CString(), strN);
    const CString strSlice(std::string(117, 'Q').c_str());
    CKeyContextPtr encryptContext(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!encryptContext || EVP_PKEY_encrypt_init(encryptContext.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(encryptContext.get(), RSA_PKCS1_PADDING) != 1) {
      Fail(1, "OpenSSL encryption setup failed: " + OpenSslError());
    }
    std::vector<unsigned char> cipher(BN_num_bytes(n.get()));
    std::string hex;
    auto openSslTovel = [&] {
      size_t nCipher = cipher.size();
      EVP_PKEY_encrypt(encryptContext.get(), cipher.data(), &nCipher,
                       reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(strSlice)), 117);
      static const char kHex[] = "0123456789abcdef";
      hex.resize(2 * nCipher);
      for (size_t i = 0; i < nCipher; ++i) {
        hex[2 * i] = kHex[cipher[i] >> 4];
        hex[2 * i + 1] = kHex[cipher[i] & 0xF];
      }
    };
    // Our block must be one that OpenSSL decrypts to the slice.
    CBignumPtr ours(nullptr, BN_free);
    const CString strOurs = EncryptBlocksPkcs1(pkcsKey, strSlice);
    BIGNUM* raw = nullptr;
    BN_hex2bn(&raw, strOurs);
    ours.reset(raw);
    std::vector<unsigned char> in(cipher.size()), plain(cipher.size());
    BN_bn2binpad(ours.get(), in.data(), static_cast<int>(in.size()));
    CKeyContextPtr decryptContext(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t nPlain = plain.size();
    if (!decryptContext || EVP_PKEY_decrypt_init(decryptContext.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(decryptContext.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(decryptContext.get(), plain.data(), &nPlain, in.data(), in.size()) != 1 ||
        std::string(plain.begin(), plain.begin() + nPlain) != std::string(117, 'Q')) {
      Fail(1, "Tovel block does not decrypt to its slice");
    }
    const std::pair<double, double> tovel =
        BestMicroseconds([&] { EncryptBlocksPkcs1(pkcsKey, strSlice); }, openSslTovel, nPerRound);
    PrintFigure("tovel", nBits, tovel);
  }
  printf("e2e-2048 ratio %.2f\n", dE2E2048);
  return 0;
}
