// zerod25od-e2e: the end-to-end text encryption of GetText4 from the command line, with the
// server side and the key pair that a page and its server need. Each command lives in its own
// file (Commands.h).
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "ToolSupport.h"
#include "tools/common/ToolCli.h"



namespace {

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

int Run(int argc, char** argv) {
  if (argc < 2) Fail(2, "a command is required");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version" || command == "-V") return zerod_tool::PrintVersion(kProgram);
  static const struct {
    const char* name;
    int (*run)(int, char**);
  } kCommands[] = {{"keygen", Keygen},   {"params", Params}, {"encrypt", Encrypt},
                   {"decrypt", Decrypt}, {"bench", Bench},   {"vectors", Vectors}};
  for (const auto& c : kCommands)
    if (command == c.name) return c.run(argc, argv);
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
  } catch (const std::runtime_error& error) {
    fprintf(stderr, "%s: %s\n", kProgram, error.what());
    return zerod_tool::kExitFailed;
  }
}
