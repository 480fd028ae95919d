// What every command-line tool shares: the usage-error form, --version, the exit statuses
// (0 done, 1 failed, 2 usage) and getopt_long's complaints put in words.
#pragma once

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#ifndef ZEROD_TOOL_VERSION
#define ZEROD_TOOL_VERSION "unknown"
#endif

namespace zerod_tool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "TOOL: what is wrong" and where help is, on standard error; answers the usage status.
inline int UsageError(const char* tool, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s: ", tool);
  vfprintf(stderr, format, args);
  va_end(args);
  fprintf(stderr, "\nTry '%s --help' for more information.\n", tool);
  return kExitUsage;
}

inline int PrintVersion(const char* tool) {
  printf("%s %s\n", tool, ZEROD_TOOL_VERSION);
  return kExitOk;
}

// The usage error for what getopt_long answered '?' or ':' with (the option string starts
// with ':' and opterr is 0, so the tool speaks for itself).
inline int OptionError(const char* tool, int answer, char** argv) {
  const char* arg = optind > 0 ? argv[optind - 1] : "";
  std::string name = arg;
  const size_t eq = name.find('=');
  if (name.rfind("--", 0) == 0 && eq != std::string::npos) name.resize(eq);
  if (answer == ':') {
    if (name.rfind("--", 0) == 0) return UsageError(tool, "%s needs a value", name.c_str());
    return UsageError(tool, "-%c needs a value", optopt);
  }
  if (optopt != 0 && name.rfind("--", 0) != 0) return UsageError(tool, "unknown option -%c", optopt);
  return UsageError(tool, "unknown option %s", name.c_str());
}

}  // namespace zerod_tool
