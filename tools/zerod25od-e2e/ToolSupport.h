// What the commands of zerod25od-e2e share: failures with their exit status, getopt_long over a
// command's own arguments, reading files and streams, OpenSSL's objects and its last error.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern const char kProgram[];

// Failure with a message; main returns its status (2 is a usage error).
struct CToolError {
  int nStatus;
  std::string strMessage;
};

[[noreturn]] void Fail(int nStatus, const std::string& message);

// The reason of OpenSSL's last error, and the error queue emptied.
std::string OpenSslError();

using CBignumPtr = std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>;
using CKeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CKeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)>;

// The options and arguments of one command (argv[1]), read with getopt_long; --help prints
// usage and ends the run with status 0.
class CArguments {
 public:
  struct COption {
    const char* name;
    bool bValue;  // takes a value
  };

  CArguments(int argc, char** argv, const char* usage, std::initializer_list<COption> options,
             size_t nMaxPositional);

  bool Has(const std::string& name) const { return m_options.count(name) != 0; }
  const std::string& Required(const std::string& name) const;
  const std::vector<std::string>& Positional() const { return m_positional; }

 private:
  std::map<std::string, std::string> m_options;
  std::vector<std::string> m_positional;
};

long ParseInteger(const std::string& text, const char* what);
// --scheme: true for e2e, false for tovel; anything else is a usage error.
bool IsE2EScheme(const std::string& scheme);
std::string ReadStream(FILE* file, const std::string& name);
std::string ReadPath(const std::string& path);
