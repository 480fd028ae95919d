// zerod25od-e2e: the end-to-end text encryption of GetText4 from the command line, with the
// server side and the key pair that a page and its server need.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/TextEncryption.h"
#include "vectors.h"

namespace {

const char kProgram[] = "zerod25od-e2e";

const char kUsage[] =
    "usage: zerod25od-e2e keygen --bits N --out KEY.pem\n"
    "       zerod25od-e2e encrypt --scheme e2e|tovel --exponent HEX --modulus HEX --maxdigits N\n"
    "                             [--order 1|2] [TEXT | -]\n"
    "       zerod25od-e2e decrypt --scheme e2e|tovel --key KEY.pem [FILE | -]\n"
    "       zerod25od-e2e bench\n"
    "       zerod25od-e2e vectors --out FILE.json\n"
    "\n"
    "The end-to-end text encryption that the plug-in's GetText4 hands a page, for page and\n"
    "server developers. \"zerod25od-e2e COMMAND --help\" describes each command.\n"
    "\n"
    "Exit status: 0 success; 1 failure (reason on standard error); 2 usage.\n";

const char kKeygenUsage[] =
    "usage: zerod25od-e2e keygen --bits N --out KEY.pem\n"
    "\n"
    "Makes an RSA key pair of N bits (512 to 16384, public exponent 10001) with OpenSSL and\n"
    "writes the private key as PEM to KEY.pem (mode 0600; an existing file is not replaced).\n"
    "Prints the page parameters, one \"name value\" line each:\n"
    "  e2e_publickey HEX    the public exponent\n"
    "  e2e_modulus HEX      the modulus\n"
    "  e2e_maxdigits N      a digit capacity that suffices for this modulus (2k + 2)\n";

const char kEncryptUsage[] =
    "usage: zerod25od-e2e encrypt --scheme e2e|tovel --exponent HEX --modulus HEX --maxdigits N\n"
    "                             [--order 1|2] [TEXT | -]\n"
    "\n"
    "Prints exactly what GetText4 hands the page for TEXT (its bytes as given; \"-\" or no TEXT\n"
    "reads standard input to its end), followed by a newline.\n"
    "  --scheme e2e     decimal numbers; --order 1 (default) the first 12 bytes, 2 the rest\n"
    "  --scheme tovel   Base64 of the whole text in PKCS #1 v1.5 blocks, hexadecimal numbers\n"
    "  --exponent, --modulus, --maxdigits   the page parameters e2e_publickey, e2e_modulus\n"
    "                   and e2e_maxdigits (a fraction is cut off, as for a page's double)\n"
    "A failure prints the reason GetText4 would log and exits with 1.\n";

const char kDecryptUsage[] =
    "usage: zerod25od-e2e decrypt --scheme e2e|tovel --key KEY.pem [FILE | -]\n"
    "\n"
    "The server side: reads what GetText4 gave the page from FILE or standard input (\"-\" or\n"
    "no FILE) and prints the text it carries, byte for byte, without a newline.\n"
    "  e2e     decrypts each decimal block, reads it little-endian, drops the zero padding\n"
    "          and the 0x01 markers and prints the selected text\n"
    "  tovel   decrypts each hexadecimal block (RSAES-PKCS1-v1_5), joins the data and\n"
    "          prints its Base64 decoding\n"
    "Malformed input gives a message naming the block and exit status 1.\n";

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
struct CToolError {
  int nStatus;
  std::string strMessage;
};

[[noreturn]] void Fail(int nStatus, const std::string& message) {
  throw CToolError{nStatus, message};
}

std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// --name value options and positional arguments after the command.
class CArguments {
 public:
  CArguments(int argc, char** argv, const char* usage,
             std::initializer_list<const char*> optionNames, size_t nMaxPositional) {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        fputs(usage, stdout);
        throw CToolError{0, ""};
      }
      if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        const std::string name = arg.substr(2);
        if (std::find_if(optionNames.begin(), optionNames.end(),
                         [&](const char* n) { return name == n; }) == optionNames.end()) {
          Fail(2, "unknown option " + arg);
        }
        if (i + 1 >= argc) Fail(2, arg + " needs a value");
        if (m_options.count(name)) Fail(2, arg + " given twice");
        m_options[name] = argv[++i];
      } else {
        m_positional.push_back(arg);
      }
    }
    if (m_positional.size() > nMaxPositional) Fail(2, "unexpected argument " + m_positional.back());
  }

  bool Has(const std::string& name) const { return m_options.count(name) != 0; }
  const std::string& Required(const std::string& name) const {
    auto it = m_options.find(name);
    if (it == m_options.end()) Fail(2, "--" + name + " is required");
    return it->second;
  }
  const std::vector<std::string>& Positional() const { return m_positional; }

 private:
  std::map<std::string, std::string> m_options;
  std::vector<std::string> m_positional;
};

long ParseInteger(const std::string& text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long value = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0)
    Fail(2, std::string(what) + " is not a number: " + text);
  return value;
}

bool IsE2EScheme(const std::string& scheme) {
  if (scheme == "e2e") return true;
  if (scheme == "tovel") return false;
  Fail(2, "--scheme must be e2e or tovel, not " + scheme);
}

std::string ReadStream(FILE* file, const std::string& name) {
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  if (ferror(file)) Fail(1, "cannot read " + name + ": " + strerror(errno));
  return bytes;
}

// FILE, or standard input for "-" or nothing.
std::string ReadInput(const std::vector<std::string>& positional) {
  if (positional.empty() || positional[0] == "-") return ReadStream(stdin, "standard input");
  FILE* file = fopen(positional[0].c_str(), "rb");
  if (!file) Fail(1, "cannot open " + positional[0] + ": " + strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
  return ReadStream(file, positional[0]);
}

using CBignumPtr = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;
using CKeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CKeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)>;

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

CKeyPtr GenerateKey(int nBits) {
  CKeyContextPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), nBits) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    Fail(1, "key generation failed: " + OpenSslError());
  }
  return CKeyPtr(key, EVP_PKEY_free);
}

// 16-bit digits of the modulus, the capacity rule's k.
int DigitCount(const BIGNUM* n) { return (BN_num_bits(n) + 15) / 16; }

int Keygen(int argc, char** argv) {
  CArguments args(argc, argv, kKeygenUsage, {"bits", "out"}, 0);
  const long nBits = ParseInteger(args.Required("bits"), "--bits");
  if (nBits < 512 || nBits > 16384) Fail(2, "--bits must be between 512 and 16384");
  const std::string& path = args.Required("out");

  CKeyPtr key = GenerateKey(static_cast<int>(nBits));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) Fail(1, "cannot create " + path + ": " + strerror(errno));
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    Fail(1, "cannot write " + path + ": " + strerror(errno));
  }
  const bool bWritten =
      PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (fclose(file) != 0 || !bWritten) {
    unlink(path.c_str());
    Fail(1, "cannot write " + path);
  }

  CBignumPtr n = GetKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N);
  CBignumPtr e = GetKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_E);
  printf("e2e_publickey %s\ne2e_modulus %s\ne2e_maxdigits %d\n", PageHex(e.get()).c_str(),
         PageHex(n.get()).c_str(), 2 * DigitCount(n.get()) + 2);
  return 0;
}

int Encrypt(int argc, char** argv) {
  CArguments args(argc, argv, kEncryptUsage,
                  {"scheme", "exponent", "modulus", "maxdigits", "order"}, 1);
  const bool bE2E = IsE2EScheme(args.Required("scheme"));
  CE2EKeyParams params;
  params.strPublicKey = CString(args.Required("exponent").c_str());
  params.strModulus = CString(args.Required("modulus").c_str());
  const std::string& maxDigits = args.Required("maxdigits");
  char* end = nullptr;
  const double dMaxDigits = strtod(maxDigits.c_str(), &end);
  if (maxDigits.empty() || *end != '\0') Fail(2, "--maxdigits is not a number: " + maxDigits);
  params.nMaxDigits = MaxDigitsFromDouble(dMaxDigits);
  int nOrder = 1;
  if (args.Has("order")) {
    if (!bE2E) Fail(2, "--order applies to --scheme e2e only");
    nOrder = static_cast<int>(ParseInteger(args.Required("order"), "--order"));
  }
  const std::vector<std::string>& positional = args.Positional();
  const std::string text = positional.empty() || positional[0] == "-"
                               ? ReadStream(stdin, "standard input")
                               : positional[0];

  const CString strInput(text.data(), static_cast<int>(text.size()));
  CString strReport;
  const CString strOutput = bE2E ? EncryptE2E(strInput, nOrder, params, &strReport)
                                 : EncryptTovel(strInput, params, &strReport);
  if (strOutput.IsEmpty()) {
    Fail(1, "encryption failed: " +
                std::string(strReport.IsEmpty() ? "no text" : static_cast<LPCSTR>(strReport)));
  }
  if (!strReport.IsEmpty())
    fprintf(stderr, "%s: note: %s\n", kProgram, static_cast<LPCSTR>(strReport));
  printf("%s\n", static_cast<LPCSTR>(strOutput));
  return 0;
}

// The blocks of the input: numbers separated by single spaces, a line end allowed at the end.
std::vector<std::string> SplitBlocks(std::string input) {
  while (!input.empty() && (input.back() == '\n' || input.back() == '\r')) input.pop_back();
  if (input.empty()) Fail(1, "malformed input: no blocks");
  std::vector<std::string> blocks;
  size_t start = 0;
  for (;;) {
    const size_t space = input.find(' ', start);
    blocks.push_back(input.substr(start, space - start));
    if (blocks.back().empty())
      Fail(1, "malformed input: empty block " + std::to_string(blocks.size()));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return blocks;
}

// One number of the input, below the modulus.
CBignumPtr ParseBlock(const BIGNUM* n, const std::string& block, size_t nBlock, bool bDecimal) {
  const char* digits = bDecimal ? "0123456789" : "0123456789abcdefABCDEF";
  if (block.find_first_not_of(digits) != std::string::npos) {
    Fail(1, "malformed input: block " + std::to_string(nBlock) + " is not a " +
                (bDecimal ? "decimal" : "hexadecimal") + " number");
  }
  BIGNUM* raw = nullptr;
  const int nParsed = bDecimal ? BN_dec2bn(&raw, block.c_str()) : BN_hex2bn(&raw, block.c_str());
  CBignumPtr c(raw, BN_free);
  if (nParsed != static_cast<int>(block.size())) {
    Fail(1, "malformed input: block " + std::to_string(nBlock) + " cannot be read");
  }
  if (BN_cmp(c.get(), n) >= 0) {
    Fail(1, "malformed input: block " + std::to_string(nBlock) + " is not below the modulus");
  }
  return c;
}

// The raw RSA decryption of one block: the big-endian bytes of c^d mod n, nOutput of them.
std::vector<unsigned char> DecryptBlock(EVP_PKEY* key, const BIGNUM* n, const BIGNUM* c,
                                        size_t nBlock, size_t nOutput) {
  const size_t nKeyBytes = static_cast<size_t>(BN_num_bytes(n));
  std::vector<unsigned char> in(nKeyBytes), out(nKeyBytes);
  BN_bn2binpad(c, in.data(), static_cast<int>(nKeyBytes));
  CKeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  size_t nOut = out.size();
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), out.data(), &nOut, in.data(), in.size()) != 1 ||
      nOut != nKeyBytes) {
    Fail(1, "block " + std::to_string(nBlock) + " does not decrypt: " + OpenSslError());
  }
  // Left-pad or strip leading zero bytes to nOutput bytes; a non-zero byte beyond them is
  // refused.
  std::vector<unsigned char> result(nOutput, 0);
  for (size_t i = 0; i < nKeyBytes; ++i) {
    const size_t from = nKeyBytes - 1 - i;
    if (i < nOutput) {
      result[nOutput - 1 - i] = out[from];
    } else if (out[from] != 0) {
      Fail(1, "malformed input: block " + std::to_string(nBlock) + " holds more than " +
                  std::to_string(nOutput) + " bytes");
    }
  }
  return result;
}

// Undoes the marking: 0x01 before every selected byte whose 1-based number is a multiple of
// S, and after the last one unless the count plus one is such a multiple. Of two readings of
// the same length, the one with a final marker is taken.
std::string Unmark(std::string stream, size_t nChunk) {
  while (!stream.empty() && stream.back() == '\0') stream.pop_back();
  const size_t nLength = stream.size();
  for (size_t nCount = 0; nCount <= nLength; ++nCount) {
    const bool bEndMark = (nCount + 1) % nChunk != 0;
    if (nCount + nCount / nChunk + (bEndMark ? 1 : 0) != nLength) continue;
    if (bEndMark && stream.back() != '\x01') continue;
    std::string text;
    size_t i = 0;
    bool bFits = true;
    for (size_t k = 1; k <= nCount && bFits; ++k) {
      if (k % nChunk == 0) bFits = stream[i++] == '\x01';
      text += stream[i++];
    }
    if (bFits) return text;
  }
  Fail(1, "malformed input: the 0x01 markers are not where the selection puts them");
}

std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) Fail(1, "malformed input: the Base64 text has a partial group");
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 4) {
    // Only the last group may end in "=" or "==".
    int nPadding = 0;
    if (i + 4 == text.size() && text[i + 3] == '=') nPadding = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int j = 0; j < 4 - nPadding; ++j) {
      const size_t pos = kAlphabet.find(text[i + j]);
      if (pos == std::string::npos) Fail(1, "malformed input: the decrypted data is not Base64");
      v = (v << 6) | static_cast<uint32_t>(pos);
    }
    v <<= 6 * nPadding;
    bytes += static_cast<char>(v >> 16);
    if (nPadding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
    if (nPadding < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return bytes;
}

int Decrypt(int argc, char** argv) {
  CArguments args(argc, argv, kDecryptUsage, {"scheme", "key"}, 1);
  const bool bE2E = IsE2EScheme(args.Required("scheme"));
  const std::string& keyPath = args.Required("key");
  FILE* keyFile = fopen(keyPath.c_str(), "rb");
  if (!keyFile) Fail(1, "cannot open " + keyPath + ": " + strerror(errno));
  CKeyPtr key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr), EVP_PKEY_free);
  fclose(keyFile);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    Fail(1, keyPath + " holds no RSA private key");
  }
  CBignumPtr n = GetKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N);
  const size_t nDigits = static_cast<size_t>(DigitCount(n.get()));
  // Every block is read before any is decrypted, so a typo is named as such.
  std::vector<CBignumPtr> blocks;
  for (const std::string& block : SplitBlocks(ReadInput(args.Positional()))) {
    blocks.push_back(ParseBlock(n.get(), block, blocks.size() + 1, bE2E));
  }

  std::string text;
  if (bE2E) {
    // Blocks of 2 * (k - 1) bytes, least significant byte first.
    const size_t nChunk = 2 * (nDigits - 1);
    if (nChunk == 0) Fail(1, "the modulus is too small for E2E blocks");
    std::string stream;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::vector<unsigned char> bytes =
          DecryptBlock(key.get(), n.get(), blocks[i].get(), i + 1, nChunk);
      stream.append(bytes.rbegin(), bytes.rend());
    }
    text = Unmark(stream, nChunk);
  } else {
    // PKCS #1 v1.5 type 2 blocks of the modulus's byte length: 00 02, at least 8 non-zero
    // bytes, 00, data; a block with more bytes is refused, as OpenSSL refuses it.
    const size_t nChunk = static_cast<size_t>(BN_num_bytes(n.get()));
    std::string base64;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::vector<unsigned char> b =
          DecryptBlock(key.get(), n.get(), blocks[i].get(), i + 1, nChunk);
      size_t sep = 2;
      while (sep < b.size() && b[sep] != 0) ++sep;
      if (b[0] != 0 || b[1] != 2 || sep < 10 || sep >= b.size()) {
        Fail(1, "malformed input: block " + std::to_string(i + 1) + " is not a PKCS #1 v1.5 block");
      }
      base64.append(b.begin() + sep + 1, b.end());
    }
    text = Base64Decode(base64);
  }
  fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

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

int Run(int argc, char** argv) {
  if (argc < 2) Fail(2, "a command is required");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  if (command == "keygen") return Keygen(argc, argv);
  if (command == "encrypt") return Encrypt(argc, argv);
  if (command == "decrypt") return Decrypt(argc, argv);
  if (command == "bench") return Bench(argc, argv);
  if (command == "vectors") {
    CArguments args(argc, argv, kVectorsUsage, {"out"}, 0);
    try {
      return WriteVectors(args.Required("out"));
    } catch (const std::runtime_error& error) {
      Fail(1, error.what());
    }
  }
  Fail(2, "unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const CToolError& error) {
    if (!error.strMessage.empty()) {
      fprintf(stderr, "%s: %s\n", kProgram, error.strMessage.c_str());
      if (error.nStatus == 2) fprintf(stderr, "Run \"%s --help\" for usage.\n", kProgram);
    }
    return error.nStatus;
  }
}
