// zerod25od-e2e: the end-to-end text encryption of GetText4 from the command line, with the
// server side and the key pair that a page and its server need.
#include <fcntl.h>
#include <getopt.h>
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
#include "tools/common/ToolCli.h"
#include "vectors.h"

namespace {

const char kProgram[] = "zerod25od-e2e";

const char kUsage[] =
    "usage: zerod25od-e2e keygen --bits N --out KEY.pem [--quiet]\n"
    "       zerod25od-e2e params --key KEY.pem [--passin SOURCE] [--json]\n"
    "       zerod25od-e2e encrypt --scheme e2e|tovel --key KEY.pem [--order 1|2] [TEXT | -]\n"
    "       zerod25od-e2e encrypt --scheme e2e|tovel --exponent HEX --modulus HEX --maxdigits N\n"
    "                             [--order 1|2] [--lenient] [TEXT | -]\n"
    "       zerod25od-e2e decrypt --scheme e2e|tovel --key KEY.pem [--passin SOURCE]\n"
    "                             [FILE | - | PART1 PART2]\n"
    "       zerod25od-e2e bench\n"
    "       zerod25od-e2e vectors --out FILE.json\n"
    "       zerod25od-e2e --help | --version | -V\n"
    "\n"
    "The end-to-end text encryption that the plug-in's GetText4 hands a page, for page and\n"
    "server developers. \"zerod25od-e2e COMMAND --help\" describes each command.\n"
    "\n"
    "Exit status: 0 success; 1 failure (reason on standard error); 2 usage.\n";

const char kKeygenUsage[] =
    "usage: zerod25od-e2e keygen --bits N --out KEY.pem [--quiet]\n"
    "\n"
    "Makes an RSA key pair of N bits (1024 to 16384, public exponent 65537, hexadecimal 10001)\n"
    "with OpenSSL and writes the private key as PEM (PKCS #8) to KEY.pem (mode 0600; an\n"
    "existing file is not replaced). Keys of 4096 bits or more show their progress on standard\n"
    "error (a dot per prime candidate), unless --quiet. Prints the page parameters, one\n"
    "\"name value\" line each:\n"
    "  e2e_publickey HEX    the public exponent, hexadecimal\n"
    "  e2e_modulus HEX      the modulus, hexadecimal\n"
    "  e2e_maxdigits N      a digit capacity that suffices for this modulus (2k + 2), decimal\n";

const char kParamsUsage[] =
    "usage: zerod25od-e2e params --key KEY.pem [--passin SOURCE] [--json]\n"
    "\n"
    "Prints the page parameters of an existing key (a private key, or a public key in PEM), as\n"
    "keygen does, or as one JSON object with --json:\n"
    "  {\"e2e_publickey\": \"10001\", \"e2e_modulus\": \"c0ff...\", \"e2e_maxdigits\": 130}\n"
    "--passin: see \"zerod25od-e2e decrypt --help\".\n";

const char kEncryptUsage[] =
    "usage: zerod25od-e2e encrypt --scheme e2e|tovel --key KEY.pem [--order 1|2] [TEXT | -]\n"
    "       zerod25od-e2e encrypt --scheme e2e|tovel --exponent HEX --modulus HEX --maxdigits N\n"
    "                             [--order 1|2] [--lenient] [TEXT | -]\n"
    "\n"
    "Prints exactly what GetText4 hands the page for TEXT (its bytes as given; \"-\" or no TEXT\n"
    "reads standard input to its end), followed by a newline.\n"
    "  --scheme e2e     decimal numbers; --order 1 (default) the first 12 bytes, 2 the rest\n"
    "  --scheme tovel   Base64 of the whole text in PKCS #1 v1.5 blocks, hexadecimal numbers\n"
    "  --key KEY.pem    takes the exponent and modulus from a key file (public or private)\n"
    "  --exponent HEX, --modulus HEX, --maxdigits N\n"
    "                   the page parameters e2e_publickey and e2e_modulus, both HEXADECIMAL as\n"
    "                   the page gives them (the exponent 65537 is written 10001), without a\n"
    "                   0x prefix; and e2e_maxdigits, a decimal integer (--maxdigits may also\n"
    "                   go with --key, whose default is 2k + 2)\n"
    "  --lenient        reads the parameters as the plug-in reads a page's values: any\n"
    "                   character of a hexadecimal text counts (others as 0), a fraction of\n"
    "                   --maxdigits is cut off, any --order is taken\n"
    "An empty text, a key the plug-in refuses or a failed encryption print the reason and exit\n"
    "with 1; a malformed parameter is a usage error (2).\n";

const char kDecryptUsage[] =
    "usage: zerod25od-e2e decrypt --scheme e2e|tovel --key KEY.pem [--passin SOURCE]\n"
    "                             [FILE | - | PART1 PART2]\n"
    "\n"
    "The server side: reads what GetText4 gave the page and prints the text it carries, byte\n"
    "for byte, without a newline. The input is FILE, standard input (\"-\" or nothing), or\n"
    "for e2e the two parts as two arguments.\n"
    "  e2e     decimal blocks, read little-endian, the zero padding and the 0x01 markers\n"
    "          dropped. One part (one line) prints its selection; both parts (order 1, then\n"
    "          order 2: two lines of FILE, or two arguments) print the whole text. Equal parts\n"
    "          are a text of up to 12 bytes (or a 24-byte text with equal halves, which no\n"
    "          server can tell apart) and print once.\n"
    "  tovel   hexadecimal blocks decrypted as RSAES-PKCS1-v1_5, the data joined and decoded\n"
    "          from Base64\n"
    "  --passin SOURCE   the passphrase of an encrypted key file, as openssl takes it:\n"
    "          env:VAR, file:PATH (its first line), fd:N, or stdin (its first line). The\n"
    "          passphrase itself is never taken from the command line.\n"
    "Malformed input names the block; a text that is not the output for this key says\n"
    "\"does not decrypt with this key\". Both exit with 1.\n";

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
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return text;
}

// The options and arguments of one command, read with getopt_long.
class CArguments {
 public:
  struct COption {
    const char* name;
    bool bValue;  // takes a value
  };

  CArguments(int argc, char** argv, const char* usage, std::initializer_list<COption> options,
             size_t nMaxPositional) {
    std::vector<option> table;
    for (const COption& o : options)
      table.push_back({o.name, o.bValue ? required_argument : no_argument, nullptr, 0});
    table.push_back({"help", no_argument, nullptr, 0});
    table.push_back({nullptr, 0, nullptr, 0});
    // The command's own arguments: argv[1] is the command, as argv[0] for getopt.
    std::vector<char*> args(argv + 1, argv + argc);
    args.push_back(nullptr);
    optind = 0;  // a fresh scan
    opterr = 0;
    for (;;) {
      int index = -1;
      const int c = getopt_long(static_cast<int>(args.size() - 1), args.data(), ":h", table.data(),
                                &index);
      if (c == -1) break;
      const std::string given = args[optind - 1] ? args[optind - 1] : "";
      if (c == 'h' || (c == 0 && std::string(table[index].name) == "help")) {
        fputs(usage, stdout);
        throw CToolError{0, ""};
      }
      if (c == ':') Fail(2, given + " needs a value");
      if (c == '?') Fail(2, "unknown option " + given);
      const std::string name = table[index].name;
      if (m_options.count(name)) Fail(2, "--" + name + " given twice");
      m_options[name] = optarg ? optarg : "";
    }
    for (int i = optind; i < static_cast<int>(args.size() - 1); ++i) m_positional.push_back(args[i]);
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
  if (text.empty() || *end != '\0' || errno != 0 || isspace(static_cast<unsigned char>(text[0])))
    Fail(2, std::string(what) + " is not a decimal integer: " + text);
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

std::string ReadPath(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) Fail(1, "cannot open " + path + ": " + strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
  return ReadStream(file, path);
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

// Progress of a key generation on standard error: a dot per prime candidate, a plus per prime.
int KeygenProgress(EVP_PKEY_CTX* context) {
  const int nStep = EVP_PKEY_CTX_get_keygen_info(context, 0);
  fputc(nStep == 0 ? '.' : nStep == 1 ? '+' : nStep == 3 ? '\n' : '*', stderr);
  fflush(stderr);
  return 1;
}

CKeyPtr GenerateKey(int nBits, bool bProgress = false) {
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

struct CPageParams {
  std::string strPublicKey, strModulus;
  int nMaxDigits;
};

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
std::string ReadPassphrase(const std::string& source) {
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

int Keygen(int argc, char** argv) {
  CArguments args(argc, argv, kKeygenUsage, {{"bits", true}, {"out", true}, {"quiet", false}}, 0);
  const long nBits = ParseInteger(args.Required("bits"), "--bits");
  if (nBits < kMinModulusBits || nBits > kMaxModulusBits) {
    Fail(2, "--bits must be between " + std::to_string(kMinModulusBits) + " and " +
                std::to_string(kMaxModulusBits));
  }
  const std::string& path = args.Required("out");

  CKeyPtr key = GenerateKey(static_cast<int>(nBits), nBits >= 4096 && !args.Has("quiet"));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) Fail(1, "cannot create " + path + ": " + strerror(errno));
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(path.c_str());
    Fail(1, "cannot write " + path + ": " + strerror(errno));
  }
  const bool bWritten =
      PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (fclose(file) != 0 || !bWritten) {
    unlink(path.c_str());
    Fail(1, "cannot write " + path);
  }
  PrintPageParams(PageParams(key.get()), false);
  return 0;
}

int Params(int argc, char** argv) {
  CArguments args(argc, argv, kParamsUsage, {{"key", true}, {"passin", true}, {"json", false}},
                  0);
  const std::string passin = args.Has("passin") ? args.Required("passin") : "";
  CKeyPtr key = ReadKey(args.Required("key"), args.Has("passin") ? &passin : nullptr, false);
  PrintPageParams(PageParams(key.get()), args.Has("json"));
  return 0;
}

// A page's hexadecimal parameter: digits only, unless the plug-in's own reading is asked for.
std::string HexParameter(const CArguments& args, const char* name, bool bLenient) {
  const std::string& text = args.Required(name);
  if (bLenient) return text;
  const std::string option = std::string("--") + name;
  if (text.empty()) Fail(2, option + " is empty");
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    Fail(2, option + " " + text + ": write the hexadecimal digits without 0x, as the page does");
  const size_t bad = text.find_first_not_of("0123456789abcdefABCDEF");
  if (bad != std::string::npos) {
    Fail(2, option + " " + text + " is not hexadecimal (character " + std::to_string(bad + 1) +
                " is '" + text[bad] + "')");
  }
  if (std::string(name) == "exponent" && text == "65537")
    Fail(2, "--exponent 65537 is hexadecimal, that is 415031; the exponent 65537 is written 10001");
  return text;
}

int Encrypt(int argc, char** argv) {
  CArguments args(argc, argv, kEncryptUsage,
                  {{"scheme", true},
                   {"key", true},
                   {"passin", true},
                   {"exponent", true},
                   {"modulus", true},
                   {"maxdigits", true},
                   {"order", true},
                   {"lenient", false}},
                  1);
  const bool bE2E = IsE2EScheme(args.Required("scheme"));
  const bool bLenient = args.Has("lenient");
  CE2EKeyParams params;
  if (args.Has("key")) {
    if (args.Has("exponent") || args.Has("modulus"))
      Fail(2, "--key gives the exponent and the modulus: leave out --exponent and --modulus");
    const std::string passin = args.Has("passin") ? args.Required("passin") : "";
    CKeyPtr key = ReadKey(args.Required("key"), args.Has("passin") ? &passin : nullptr, false);
    const CPageParams page = PageParams(key.get());
    params.strPublicKey = CString(page.strPublicKey.c_str());
    params.strModulus = CString(page.strModulus.c_str());
    params.nMaxDigits = page.nMaxDigits;
  } else {
    if (args.Has("passin")) Fail(2, "--passin goes with --key");
    params.strPublicKey = CString(HexParameter(args, "exponent", bLenient).c_str());
    params.strModulus = CString(HexParameter(args, "modulus", bLenient).c_str());
    args.Required("maxdigits");
  }
  if (args.Has("maxdigits")) {
    const std::string& maxDigits = args.Required("maxdigits");
    if (bLenient) {
      char* end = nullptr;
      const double dMaxDigits = strtod(maxDigits.c_str(), &end);
      if (maxDigits.empty() || *end != '\0') Fail(2, "--maxdigits is not a number: " + maxDigits);
      params.nMaxDigits = MaxDigitsFromDouble(dMaxDigits);
    } else {
      const long nMaxDigits = ParseInteger(maxDigits, "--maxdigits");
      if (nMaxDigits < 1 || nMaxDigits > CBigInt::kDigitLimit)
        Fail(2, "--maxdigits must be between 1 and " + std::to_string(CBigInt::kDigitLimit));
      params.nMaxDigits = static_cast<int>(nMaxDigits);
    }
  }
  int nOrder = 1;
  if (args.Has("order")) {
    if (!bE2E) Fail(2, "--order applies to --scheme e2e only");
    const long nGiven = ParseInteger(args.Required("order"), "--order");
    if (!bLenient && nGiven != 1 && nGiven != 2)
      Fail(2, "--order must be 1 (the first 12 bytes) or 2 (the rest), not " + args.Required("order"));
    nOrder = static_cast<int>(std::clamp<long>(nGiven, INT_MIN, INT_MAX));
  }
  const std::vector<std::string>& positional = args.Positional();
  const std::string text = positional.empty() || positional[0] == "-"
                               ? ReadStream(stdin, "standard input")
                               : positional[0];
  if (text.empty()) Fail(1, "the text is empty: GetText4 gives a page nothing for an empty field");

  const CString strInput(text.data(), static_cast<int>(text.size()));
  CString strReport;
  const CString strOutput = bE2E ? EncryptE2E(strInput, nOrder, params, &strReport)
                                 : EncryptTovel(strInput, params, &strReport);
  if (strOutput.IsEmpty()) {
    Fail(1, "encryption failed: " +
                std::string(strReport.IsEmpty() ? "no output" : static_cast<LPCSTR>(strReport)));
  }
  if (!strReport.IsEmpty())
    fprintf(stderr, "%s: note: %s\n", kProgram, static_cast<LPCSTR>(strReport));
  printf("%s\n", static_cast<LPCSTR>(strOutput));
  return 0;
}

// The blocks of one text: numbers separated by single spaces.
std::vector<std::string> SplitBlocks(const std::string& input, const std::string& what) {
  if (input.empty()) Fail(1, "malformed input: " + what + " has no blocks");
  std::vector<std::string> blocks;
  size_t start = 0;
  for (;;) {
    const size_t space = input.find(' ', start);
    blocks.push_back(input.substr(start, space - start));
    if (blocks.back().empty())
      Fail(1, "malformed input: " + what + ": empty block " + std::to_string(blocks.size()));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return blocks;
}

// What a wrong key gives: a failure that says so.
[[noreturn]] void WrongKey(const std::string& what) {
  Fail(1, what + " does not decrypt with this key");
}

// One number of the input, below the modulus.
CBignumPtr ParseBlock(const BIGNUM* n, const std::string& block, const std::string& what,
                      bool bDecimal) {
  const char* digits = bDecimal ? "0123456789" : "0123456789abcdefABCDEF";
  if (block.find_first_not_of(digits) != std::string::npos) {
    Fail(1, "malformed input: " + what + " is not a " + (bDecimal ? "decimal" : "hexadecimal") +
                " number");
  }
  BIGNUM* raw = nullptr;
  const int nParsed = bDecimal ? BN_dec2bn(&raw, block.c_str()) : BN_hex2bn(&raw, block.c_str());
  CBignumPtr c(raw, BN_free);
  if (nParsed != static_cast<int>(block.size())) Fail(1, "malformed input: " + what + " cannot be read");
  if (BN_cmp(c.get(), n) >= 0) WrongKey(what + " (not below the modulus)");
  return c;
}

// The raw RSA decryption of one block: the big-endian bytes of c^d mod n, as many as the modulus.
std::vector<unsigned char> DecryptBlock(EVP_PKEY* key, const BIGNUM* n, const BIGNUM* c,
                                        const std::string& what) {
  const size_t nKeyBytes = static_cast<size_t>(BN_num_bytes(n));
  std::vector<unsigned char> in(nKeyBytes), out(nKeyBytes);
  BN_bn2binpad(c, in.data(), static_cast<int>(nKeyBytes));
  CKeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  size_t nOut = out.size();
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_decrypt(context.get(), out.data(), &nOut, in.data(), in.size()) != 1 ||
      nOut != nKeyBytes) {
    Fail(1, what + " does not decrypt: " + OpenSslError());
  }
  return out;
}

// Undoes the marking: 0x01 before every selected byte whose 1-based number is a multiple of
// S, and after the last one unless the count plus one is such a multiple. Of two readings of
// the same length, the one with a final marker is taken. False when the stream is no marking.
bool Unmark(std::string stream, size_t nChunk, std::string& text) {
  while (!stream.empty() && stream.back() == '\0') stream.pop_back();
  const size_t nLength = stream.size();
  for (size_t nCount = 1; nCount <= nLength; ++nCount) {
    const bool bEndMark = (nCount + 1) % nChunk != 0;
    if (nCount + nCount / nChunk + (bEndMark ? 1 : 0) != nLength) continue;
    if (bEndMark && stream.back() != '\x01') continue;
    text.clear();
    size_t i = 0;
    bool bFits = true;
    for (size_t k = 1; k <= nCount && bFits; ++k) {
      if (k % nChunk == 0) bFits = stream[i++] == '\x01';
      text += stream[i++];
    }
    if (bFits) return true;
  }
  return false;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.empty() || text.size() % 4 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    // Only the last group may end in "=" or "==".
    int nPadding = 0;
    if (i + 4 == text.size() && text[i + 3] == '=') nPadding = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int j = 0; j < 4 - nPadding; ++j) {
      const size_t pos = kAlphabet.find(text[i + j]);
      if (pos == std::string::npos) return false;
      v = (v << 6) | static_cast<uint32_t>(pos);
    }
    v <<= 6 * nPadding;
    bytes += static_cast<char>(v >> 16);
    if (nPadding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
    if (nPadding < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return true;
}

struct CPrivateKey {
  CKeyPtr key{nullptr, EVP_PKEY_free};
  CBignumPtr n{nullptr, BN_free};
};

// One E2E part: its decimal blocks of 2 * (k - 1) bytes, least significant byte first.
std::string DecryptE2EPart(const CPrivateKey& key, const std::string& part, const std::string& what) {
  const size_t nChunk = 2 * (static_cast<size_t>(DigitCount(key.n.get())) - 1);
  if (nChunk == 0) Fail(1, "the modulus is too small for E2E blocks");
  std::vector<CBignumPtr> numbers;
  const std::vector<std::string> blocks = SplitBlocks(part, what);
  // Every block is read before any is decrypted, so a typo is named as such.
  for (size_t i = 0; i < blocks.size(); ++i)
    numbers.push_back(ParseBlock(key.n.get(), blocks[i], what + " block " + std::to_string(i + 1), true));
  std::string stream;
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::vector<unsigned char> bytes =
        DecryptBlock(key.key.get(), key.n.get(), numbers[i].get(), what + " block " + std::to_string(i + 1));
    // Big-endian k bytes: those above the chunk must be zero.
    if (std::any_of(bytes.begin(), bytes.end() - static_cast<long>(nChunk),
                    [](unsigned char b) { return b != 0; })) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
      WrongKey(what);
    }
    stream.append(bytes.rbegin(), bytes.rbegin() + static_cast<long>(nChunk));
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  std::string text;
  size_t nUsed = stream.size();
  while (nUsed > 0 && stream[nUsed - 1] == '\0') --nUsed;
  const bool bMarked = (nUsed + nChunk - 1) / nChunk == numbers.size() && Unmark(stream, nChunk, text);
  OPENSSL_cleanse(stream.data(), stream.size());
  if (!bMarked) WrongKey(what);
  return text;
}

// Tovel: PKCS #1 v1.5 type 2 blocks of the modulus's byte length, as strict as OpenSSL.
std::string DecryptTovel(const CPrivateKey& key, const std::string& input) {
  std::vector<CBignumPtr> numbers;
  const std::vector<std::string> blocks = SplitBlocks(input, "the text");
  for (size_t i = 0; i < blocks.size(); ++i)
    numbers.push_back(ParseBlock(key.n.get(), blocks[i], "block " + std::to_string(i + 1), false));
  std::string base64;
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string what = "block " + std::to_string(i + 1);
    std::vector<unsigned char> b = DecryptBlock(key.key.get(), key.n.get(), numbers[i].get(), what);
    size_t sep = 2;
    while (sep < b.size() && b[sep] != 0) ++sep;
    const bool bValid = b[0] == 0 && b[1] == 2 && sep >= 10 && sep + 1 < b.size();
    if (bValid) base64.append(b.begin() + static_cast<long>(sep) + 1, b.end());
    OPENSSL_cleanse(b.data(), b.size());
    if (!bValid) WrongKey(what + " (no PKCS #1 v1.5 block)");
  }
  std::string text;
  const bool bDecoded = Base64Decode(base64, text);
  OPENSSL_cleanse(base64.data(), base64.size());
  if (!bDecoded) WrongKey("the text (its data is no Base64)");
  return text;
}

// The input's texts: two arguments, or the lines of FILE or standard input (blank lines and
// line ends dropped).
std::vector<std::string> ReadParts(const std::vector<std::string>& positional) {
  if (positional.size() == 2) return positional;
  const std::string input = positional.empty() || positional[0] == "-"
                                ? ReadStream(stdin, "standard input")
                                : ReadPath(positional[0]);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) parts.push_back(line);
    start = end + 1;
  }
  if (parts.empty()) Fail(1, "malformed input: no blocks");
  return parts;
}

int Decrypt(int argc, char** argv) {
  CArguments args(argc, argv, kDecryptUsage, {{"scheme", true}, {"key", true}, {"passin", true}},
                  2);
  const bool bE2E = IsE2EScheme(args.Required("scheme"));
  if (!bE2E && args.Positional().size() == 2) Fail(2, "two parts are E2E's; a Tovel text is one");
  const std::string passin = args.Has("passin") ? args.Required("passin") : "";
  CPrivateKey key;
  key.key = ReadKey(args.Required("key"), args.Has("passin") ? &passin : nullptr, true);
  key.n = GetKeyNumber(key.key.get(), OSSL_PKEY_PARAM_RSA_N);
  const std::vector<std::string> parts = ReadParts(args.Positional());

  std::string text;
  if (bE2E) {
    if (parts.size() > 2) Fail(1, "malformed input: more than two parts");
    if (parts.size() == 1) {
      text = DecryptE2EPart(key, parts[0], "the part");
    } else {
      text = DecryptE2EPart(key, parts[0], "part 1");
      if (parts[0] == parts[1] && text.size() > 12) {
        OPENSSL_cleanse(text.data(), text.size());
        WrongKey("part 1 (more than the first 12 bytes of a text)");
      }
      if (parts[0] != parts[1]) {
        // Distinct parts: a full first part, then the rest.
        if (text.size() != 12) {
          OPENSSL_cleanse(text.data(), text.size());
          WrongKey("part 1 (not the first 12 bytes of a text)");
        }
        text += DecryptE2EPart(key, parts[1], "part 2");
      }
    }
  } else {
    if (parts.size() != 1) Fail(1, "malformed input: a Tovel text is one line");
    text = DecryptTovel(key, parts[0]);
  }
  fwrite(text.data(), 1, text.size(), stdout);
  OPENSSL_cleanse(text.data(), text.size());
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
  if (command == "--version" || command == "-V") return zerod_tool::PrintVersion(kProgram);
  if (command == "keygen") return Keygen(argc, argv);
  if (command == "params") return Params(argc, argv);
  if (command == "encrypt") return Encrypt(argc, argv);
  if (command == "decrypt") return Decrypt(argc, argv);
  if (command == "bench") return Bench(argc, argv);
  if (command == "vectors") {
    CArguments args(argc, argv, kVectorsUsage, {{"out", true}}, 0);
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
    if (error.nStatus == zerod_tool::kExitUsage)
      return zerod_tool::UsageError(kProgram, "%s", error.strMessage.c_str());
    if (!error.strMessage.empty()) fprintf(stderr, "%s: %s\n", kProgram, error.strMessage.c_str());
    return error.nStatus;
  }
}
