#include "ToolSupport.h"

#include <getopt.h>

#include <openssl/err.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

const char kProgram[] = "zerod25od-e2e";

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

CArguments::CArguments(int argc, char** argv, const char* usage,
                       std::initializer_list<COption> options, size_t nMaxPositional) {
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

const std::string& CArguments::Required(const std::string& name) const {
  auto it = m_options.find(name);
  if (it == m_options.end()) Fail(2, "--" + name + " is required");
  return it->second;
}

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
