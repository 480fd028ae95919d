// zerod25od-reg's command line: reg.exe's words after the command, and the tool's answers.
#include <strings.h>

#include <iostream>

#include "tools/common/ToolCli.h"
#include "tools/zerod25od-reg/RegTool.h"

namespace zerod_reg {
namespace {

const char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.";

}  // namespace

int Usage(const std::string& message) {
  std::cerr.flush();
  return zerod_tool::UsageError(kTool, "%s", message.c_str());
}

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool ParseKey(std::string key, Options* options) {
  for (char& c : key)
    if (c == '/') c = '\\';
  const size_t slash = key.find('\\');
  const std::string root = key.substr(0, slash);
  if (EqualsNoCase(root, "HKLM") || EqualsNoCase(root, "HKEY_LOCAL_MACHINE")) {
    options->hRoot = HKEY_LOCAL_MACHINE;
    options->strRootName = "HKEY_LOCAL_MACHINE";
  } else if (EqualsNoCase(root, "HKCU") || EqualsNoCase(root, "HKEY_CURRENT_USER")) {
    options->hRoot = HKEY_CURRENT_USER;
    options->strRootName = "HKEY_CURRENT_USER";
  } else {
    return false;
  }
  options->strSubKey = slash == std::string::npos ? "" : key.substr(slash + 1);
  while (!options->strSubKey.empty() && options->strSubKey.back() == '\\')
    options->strSubKey.pop_back();
  return true;
}

std::string FullName(const Options& options, const std::string& subKey) {
  return subKey.empty() ? options.strRootName : options.strRootName + "\\" + subKey;
}

std::optional<int> ParseArguments(int argc, char** argv, Options* options) {
  if (argc < 3) return Usage("Invalid syntax: a KEY is needed.");
  if (!ParseKey(argv[2], options)) return Usage(std::string("Invalid key name: ") + argv[2]);
  const bool adding = options->command == "add";
  const bool querying = options->command == "query";
  for (int i = 3; i < argc; ++i) {
    const std::string word = argv[i];
    const bool hasNext = i + 1 < argc;
    if (EqualsNoCase(word, "/v") && hasNext && !options->valueName) {
      options->valueName = argv[++i];
    } else if (EqualsNoCase(word, "/ve") && !options->valueName) {
      options->valueName = "";
    } else if (EqualsNoCase(word, "/t") && hasNext && adding && !options->bTypeGiven) {
      options->strType = argv[++i];
      options->bTypeGiven = true;
    } else if (EqualsNoCase(word, "/d") && hasNext && adding && !options->bDataGiven) {
      options->strData = argv[++i];
      options->bDataGiven = true;
    } else if (EqualsNoCase(word, "/f") && !querying) {
      options->bForce = true;
    } else if (EqualsNoCase(word, "/s") && querying) {
      options->bRecursive = true;
    } else {
      return Usage("Invalid syntax: unexpected \"" + word + "\".");
    }
  }
  if (adding && !options->valueName && (options->bTypeGiven || options->bDataGiven))
    return Usage("Invalid syntax: /t and /d need /v or /ve.");
  if (querying && options->bRecursive && options->valueName)
    return Usage("Invalid syntax: /s cannot be combined with /v or /ve.");
  return std::nullopt;
}

int Failure(LONG result) {
  if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) {
    std::cerr << kNotFound << "\n";
  } else if (result == ERROR_ACCESS_DENIED) {
    std::cerr << "ERROR: Access is denied.\n";
  } else if (result == ERROR_BADDB) {
    std::cerr << "ERROR: The registry store is damaged.\n";
  } else if (result == ERROR_CANTWRITE) {
    std::cerr << "ERROR: The registry store cannot be written.\n";
  } else {
    std::cerr << "ERROR: The registry operation failed (error " << result << ").\n";
  }
  return eExitFailed;
}

bool Confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) answer.clear();
  if (EqualsNoCase(answer, "y") || EqualsNoCase(answer, "yes")) return true;
  std::cout << "The operation was canceled by the user.\n";
  return false;
}

// export and import take their own words: [KEY] [FILE] [/y] [/utf16], and FILE.
std::optional<int> ParseTransferArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> words;
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (options->command == "export" && EqualsNoCase(word, "/y") && !options->bForce) {
      options->bForce = true;
    } else if (options->command == "export" && EqualsNoCase(word, "/utf16") && !options->bUtf16) {
      options->bUtf16 = true;
    } else if (words.size() < 2) {
      words.push_back(word);
    } else {
      return Usage("Invalid syntax: unexpected \"" + word + "\".");
    }
  }
  if (options->command == "import") {
    if (words.size() != 1) return Usage("Invalid syntax: import needs one FILE.");
    options->strFile = words[0];
    return std::nullopt;
  }
  if (!words.empty()) {
    if (!ParseKey(words[0], options)) return Usage("Invalid key name: " + words[0]);
  }
  if (words.size() == 2) options->strFile = words[1];
  return std::nullopt;
}

}  // namespace zerod_reg
