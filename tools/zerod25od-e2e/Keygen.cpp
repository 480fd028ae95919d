// keygen and params: a key pair for a page and its server, and the page parameters of a key.
#include <fcntl.h>
#include <unistd.h>

#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Commands.h"
#include "Keys.h"
#include "e2e/TextEncryption.h"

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
