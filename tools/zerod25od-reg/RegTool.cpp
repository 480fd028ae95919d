// zerod25od-reg: the registry store on the command line, with reg.exe's words and output.
//   zerod25od-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   zerod25od-reg query KEY [/v NAME | /ve] [/s]
//   zerod25od-reg delete KEY [/v NAME | /ve] [/f]
//   zerod25od-reg export [KEY] [FILE] [/y] [/utf16]
//   zerod25od-reg import FILE
//   zerod25od-reg --path
// Exit status: 0 done, 1 failed (missing key or value, access denied, cancelled), 2 usage.
#include <cctype>
#include <cstring>
#include <iostream>

#include "tools/common/ToolCli.h"
#include "tools/zerod25od-reg/RegTool.h"

using namespace zerod_reg;

namespace {

const char kUsage[] =
    "Usage: zerod25od-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       zerod25od-reg query KEY [/v NAME | /ve] [/s]\n"
    "       zerod25od-reg delete KEY [/v NAME | /ve] [/f]\n"
    "       zerod25od-reg export [KEY] [FILE] [/y] [/utf16]\n"
    "       zerod25od-reg import FILE\n"
    "       zerod25od-reg --path | --help | --version\n"
    "\n"
    "Reads and writes the zerod25od registry store (ZEROD_REGISTRY_DIR) like reg.exe.\n"
    "\n"
    "  KEY    ROOT\\SubKey, ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKCU, HKEY_CURRENT_USER;\n"
    "         / separates keys as \\ does (HKLM/SOFTWARE/Kestor)\n"
    "  /v     the value NAME            /ve  the default (unnamed) value\n"
    "  /t     REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "         REG_BINARY; REG_MULTI_SZ items are separated by \\0\n"
    "  /d     the data: text, a number (decimal or 0x hexadecimal), or hexadecimal bytes\n"
    "  /f     overwrite or delete without asking\n"
    "  /s     query all subkeys and values below KEY\n"
    "  /y     export over an existing FILE without asking\n"
    "  /utf16 export as reg.exe writes: UTF-16LE with a byte-order mark, CRLF line ends\n"
    "\n"
    "export writes KEY and everything below it (without KEY: both hives) as a .reg file in\n"
    "reg.exe's format, UTF-8 unless /utf16, to FILE or standard output. import reads such a\n"
    "file (UTF-8 or UTF-16LE with its mark; \"-\" is standard input) and writes its keys and\n"
    "values; [-KEY] deletes a key and \"name\"=- a value, as regedit does.\n"
    "\n"
    "  --path print the folder of the store in use and exit\n"
    "\n"
    "add without /v or /ve creates the key; delete without them removes the key and\n"
    "everything below it.\n"
    "Exit status: 0 done, 1 failed (not found, access denied, cancelled), 2 usage error.\n";

bool IsHelp(const char* word) {
  return strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "/?") == 0;
}

}  // namespace

int RegToolMain(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::cout << kUsage;
      return eExitOk;
    }
  }
  // Options of the tool itself come first; reg.exe's words follow the command.
  static const option kOptions[] = {{"path", no_argument, nullptr, 'p'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  optind = 0;  // a fresh parse, also when called more than once in a process
  bool bPath = false;
  for (int c; (c = getopt_long(argc, argv, "+:phV", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'p':
        bPath = true;
        break;
      case 'V':
        return zerod_tool::PrintVersion(kTool);
      default:
        return zerod_tool::OptionError(kTool, c, argv);
    }
  }
  if (bPath) {
    if (optind < argc) return Usage("--path takes no other argument");
    char directory[4096];
    const DWORD length = ZerodRegistryStoreDirectory(directory, sizeof(directory));
    if (length >= sizeof(directory)) return Usage("the store's folder name is too long");
    std::cout << directory << "\n";
    return eExitOk;
  }
  argc -= optind - 1;
  argv += optind - 1;
  if (argc < 2)
    return Usage("Invalid syntax: a command is needed (add, query, delete, export or import).");
  Options options;
  options.command = argv[1];
  for (char& c : options.command) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (options.command == "export" || options.command == "import") {
    if (std::optional<int> status = ParseTransferArguments(argc, argv, &options)) return *status;
    return options.command == "export" ? Export(options) : Import(options);
  }
  if (options.command != "add" && options.command != "query" && options.command != "delete")
    return Usage(std::string("Invalid syntax: unknown command \"") + argv[1] + "\".");
  if (std::optional<int> status = ParseArguments(argc, argv, &options)) return *status;
  if (options.command == "add") return Add(options);
  if (options.command == "query") return Query(options);
  return Delete(options);
}
