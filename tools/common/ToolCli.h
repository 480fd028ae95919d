// What every command-line tool shares: the usage-error form, --version, the exit statuses
// (0 done, 1 failed, 2 usage) and getopt_long's complaints put in words.
#pragma once

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Reads argv's options with getopt_long: the tool's own (`shortOptions` without --help and
// --version, "+" first to stop at the first operand; `longOptions` without its terminator),
// each handed to onOption with its value, and --help/-h and --version/-V, which every tool has.
// Answers an exit status when the run ends here (help, version, a usage error, or what
// onOption answered); otherwise nullopt, with optind at the first operand.
inline std::optional<int> ParseOptions(
    const char* tool, const char* usage, int argc, char** argv, std::string shortOptions,
    std::vector<option> longOptions,
    const std::function<std::optional<int>(int option, const char* value)>& onOption) {
  const bool stopAtOperand = !shortOptions.empty() && shortOptions[0] == '+';
  if (stopAtOperand) shortOptions.erase(0, 1);
  shortOptions = std::string(stopAtOperand ? "+:" : ":") + shortOptions + "hV";
  longOptions.push_back({"help", no_argument, nullptr, 'h'});
  longOptions.push_back({"version", no_argument, nullptr, 'V'});
  longOptions.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = 0;  // a fresh parse, also when called more than once in a process
  for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
    if (c == 'h') {
      fputs(usage, stdout);
      return kExitOk;
    }
    if (c == 'V') return PrintVersion(tool);
    if (c == '?' || c == ':') return OptionError(tool, c, argv);
    if (std::optional<int> status = onOption(c, optarg)) return status;
  }
  return std::nullopt;
}

}  // namespace zerod_tool
