// zerod25od-reg: the registry store on the command line, with reg.exe's words and output.
//   zerod25od-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   zerod25od-reg query KEY [/v NAME | /ve] [/s]
//   zerod25od-reg delete KEY [/v NAME | /ve] [/f]
//   zerod25od-reg export [KEY] [FILE] [/y] [/utf16]
//   zerod25od-reg import FILE
//   zerod25od-reg --path
// Exit status: 0 done, 1 failed (missing key or value, access denied, cancelled), 2 usage.
#include <windows.h>

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/src/reg_text.h"
#include "tools/common/ToolCli.h"

namespace {

const char kTool[] = "zerod25od-reg";

enum { eExitOk = 0, eExitFailed = 1, eExitUsage = 2 };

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

const char kNotFound[] =
    "ERROR: The system was unable to find the specified registry key or value.";

struct Options {
  std::string command;
  HKEY hRoot = nullptr;
  std::string strRootName;               // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
  std::string strSubKey;                 // below the root, without a trailing backslash
  std::optional<std::string> valueName;  // set by /v (a name) or /ve (empty)
  std::string strType = "REG_SZ";
  bool bTypeGiven = false;
  std::string strData;
  bool bDataGiven = false;
  bool bForce = false;
  bool bRecursive = false;
  std::string strFile;  // export and import
  bool bUtf16 = false;
};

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

// Parses the words after the command; returns an exit status when they are not usable.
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

// Asks on standard input; anything but yes (or no input at all) is no.
bool Confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) answer.clear();
  if (EqualsNoCase(answer, "y") || EqualsNoCase(answer, "yes")) return true;
  std::cout << "The operation was canceled by the user.\n";
  return false;
}

const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return nullptr;
  }
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string FormatData(DWORD type, const std::string& data) {
  char number[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return data.substr(0, data.find('\0'));
    case REG_MULTI_SZ: {
      std::string text;
      size_t start = 0;
      while (start < data.size() && data[start] != '\0') {
        const size_t end = std::min(data.find('\0', start), data.size());
        if (!text.empty()) text += "\\0";
        text += data.substr(start, end - start);
        start = end + 1;
      }
      return text;
    }
    case REG_DWORD:
      if (data.size() != 4) break;
      snprintf(number, sizeof(number), "0x%" PRIx32,
               static_cast<uint32_t>(
                   static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8 |
                   static_cast<unsigned char>(data[2]) << 16 |
                   static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24));
      return number;
    case REG_QWORD: {
      if (data.size() != 8) break;
      uint64_t value = 0;
      for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data[i]);
      snprintf(number, sizeof(number), "0x%" PRIx64, value);
      return number;
    }
  }
  return Hex(data);
}

void PrintValue(const std::string& name, DWORD type, const std::string& data) {
  const char* typeName = TypeName(type);
  char unknown[16];
  if (typeName == nullptr) {
    snprintf(unknown, sizeof(unknown), "0x%" PRIx32, static_cast<uint32_t>(type));
    typeName = unknown;
  }
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << typeName << "    "
            << FormatData(type, data) << "\n";
}

// Reads a value's type and bytes; the size is asked first.
LONG ReadValue(HKEY hKey, const std::string& name, DWORD* pType, std::string* pData) {
  DWORD size = 0;
  LONG result = RegQueryValueExA(hKey, name.c_str(), nullptr, pType, nullptr, &size);
  while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
    pData->assign(size, '\0');
    DWORD got = size;
    result = RegQueryValueExA(hKey, name.c_str(), nullptr, pType,
                              reinterpret_cast<BYTE*>(pData->data()), &got);
    if (result == ERROR_SUCCESS) {
      pData->resize(got);
      break;
    }
    size = got;  // changed meanwhile: try again with the new size
  }
  return result;
}

// Prints a key's name and values, and with /s the same for every key below it.
LONG QueryKey(HKEY hKey, const Options& options, const std::string& subKey, bool recursive) {
  std::cout << "\n" << FullName(options, subKey) << "\n";
  for (DWORD index = 0;; ++index) {
    std::vector<char> name(ZEROD_REG_MAX_VALUE_NAME + 1);
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = 0, type = 0;
    LONG result =
        RegEnumValueA(hKey, index, name.data(), &nameLength, nullptr, &type, nullptr, &size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return result;
    std::string data;
    result = ReadValue(hKey, std::string(name.data(), nameLength), &type, &data);
    if (result != ERROR_SUCCESS) return result;
    PrintValue(std::string(name.data(), nameLength), type, data);
  }
  std::vector<std::string> subkeys;
  for (DWORD index = 0;; ++index) {
    char name[ZEROD_REG_MAX_KEY_NAME + 1];
    DWORD nameLength = sizeof(name);
    const LONG result =
        RegEnumKeyExA(hKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return result;
    subkeys.emplace_back(name, nameLength);
  }
  if (!recursive) {
    if (!subkeys.empty()) std::cout << "\n";
    for (const std::string& name : subkeys)
      std::cout << FullName(options, subKey.empty() ? name : subKey + "\\" + name) << "\n";
    return ERROR_SUCCESS;
  }
  for (const std::string& name : subkeys) {
    HKEY hSub = nullptr;
    LONG result = RegOpenKeyExA(hKey, name.c_str(), 0, KEY_READ, &hSub);
    if (result == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (result != ERROR_SUCCESS) return result;
    result = QueryKey(hSub, options, subKey.empty() ? name : subKey + "\\" + name, true);
    RegCloseKey(hSub);
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}

// The value's name as stored, which may differ in case from the one asked for.
std::string StoredValueName(HKEY hKey, const std::string& name) {
  std::vector<char> stored(ZEROD_REG_MAX_VALUE_NAME + 1);
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(stored.size());
    if (RegEnumValueA(hKey, index, stored.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      return name;
    if (strcasecmp(stored.data(), name.c_str()) == 0) return std::string(stored.data(), length);
  }
}

int Query(const Options& options) {
  HKEY hKey = nullptr;
  LONG result = RegOpenKeyExA(options.hRoot, options.strSubKey.c_str(), 0, KEY_READ, &hKey);
  if (result != ERROR_SUCCESS) return Failure(result);
  if (options.valueName) {
    DWORD type = REG_SZ;
    std::string data;
    result = ReadValue(hKey, *options.valueName, &type, &data);
    if (result == ERROR_FILE_NOT_FOUND && options.valueName->empty()) {
      std::cout << "\n" << FullName(options, options.strSubKey) << "\n";
      std::cout << "    (Default)    REG_SZ    (value not set)\n\n";
      result = ERROR_SUCCESS;
    } else if (result == ERROR_SUCCESS) {
      std::cout << "\n" << FullName(options, options.strSubKey) << "\n";
      PrintValue(StoredValueName(hKey, *options.valueName), type, data);
      std::cout << "\n";
    }
  } else {
    result = QueryKey(hKey, options, options.strSubKey, options.bRecursive);
    if (result == ERROR_SUCCESS) std::cout << "\n";
  }
  RegCloseKey(hKey);
  return result == ERROR_SUCCESS ? eExitOk : Failure(result);
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* pValue) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || value > limit)
    return false;
  *pValue = value;
  return true;
}

// The bytes /t and /d stand for; nullopt with a message when the data does not fit the type.
std::optional<std::pair<DWORD, std::string>> EncodeData(const Options& options,
                                                        std::string* pError) {
  const std::string& data = options.strData;
  const std::string& type = options.strType;
  if (EqualsNoCase(type, "REG_SZ") || EqualsNoCase(type, "REG_EXPAND_SZ"))
    return std::make_pair(static_cast<DWORD>(EqualsNoCase(type, "REG_SZ") ? REG_SZ : REG_EXPAND_SZ),
                          data + '\0');
  if (EqualsNoCase(type, "REG_MULTI_SZ")) {
    // Items separated by the two characters \0; each stored with its zero, then one more.
    std::string bytes;
    size_t start = 0;
    while (start < data.size()) {
      size_t end = data.find("\\0", start);
      if (end == std::string::npos) end = data.size();
      if (end > start) bytes += data.substr(start, end - start) + '\0';
      start = end + 2;
    }
    return std::make_pair(static_cast<DWORD>(REG_MULTI_SZ), bytes + '\0');
  }
  if (EqualsNoCase(type, "REG_DWORD") || EqualsNoCase(type, "REG_QWORD")) {
    const bool dword = EqualsNoCase(type, "REG_DWORD");
    uint64_t value = 0;
    if (!ParseNumber(data.empty() ? "0" : data, dword ? 0xFFFFFFFFull : ~0ull, &value)) {
      *pError = "Invalid syntax: /d needs a " + std::string(dword ? "32" : "64") +
                "-bit number (decimal or 0x hexadecimal) for " +
                (dword ? "REG_DWORD." : "REG_QWORD.");
      return std::nullopt;
    }
    std::string bytes;
    for (int i = 0; i < (dword ? 4 : 8); ++i) bytes += static_cast<char>(value >> (8 * i));
    return std::make_pair(static_cast<DWORD>(dword ? REG_DWORD : REG_QWORD), bytes);
  }
  if (EqualsNoCase(type, "REG_BINARY")) {
    std::string bytes;
    for (size_t i = 0; i < data.size(); i += 2) {
      const std::string pair = data.substr(i, 2);
      if (pair.size() != 2 || !isxdigit(static_cast<unsigned char>(pair[0])) ||
          !isxdigit(static_cast<unsigned char>(pair[1]))) {
        *pError = "Invalid syntax: /d needs an even number of hexadecimal digits for REG_BINARY.";
        return std::nullopt;
      }
      bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return std::make_pair(static_cast<DWORD>(REG_BINARY), bytes);
  }
  *pError = "Invalid syntax: unknown type \"" + type + "\".";
  return std::nullopt;
}

int Add(const Options& options) {
  std::optional<std::pair<DWORD, std::string>> encoded;
  if (options.valueName) {
    std::string error;
    encoded = EncodeData(options, &error);
    if (!encoded) return Usage(error);
  }
  HKEY hKey = nullptr;
  const REGSAM access = options.valueName ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_READ;
  LONG result = RegCreateKeyExA(options.hRoot, options.strSubKey.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, access, nullptr, &hKey, nullptr);
  if (result != ERROR_SUCCESS) return Failure(result);
  if (options.valueName) {
    const bool exists = RegQueryValueExA(hKey, options.valueName->c_str(), nullptr, nullptr,
                                         nullptr, nullptr) == ERROR_SUCCESS;
    const std::string shown = options.valueName->empty() ? "(Default)" : *options.valueName;
    if (exists && !options.bForce && !Confirm("Value " + shown + " exists, overwrite")) {
      RegCloseKey(hKey);
      return eExitFailed;
    }
    result = RegSetValueExA(hKey, options.valueName->c_str(), 0, encoded->first,
                            reinterpret_cast<const BYTE*>(encoded->second.data()),
                            static_cast<DWORD>(encoded->second.size()));
  }
  RegCloseKey(hKey);
  if (result != ERROR_SUCCESS) return Failure(result);
  std::cout << "The operation completed successfully.\n";
  return eExitOk;
}

// Deletes a key and everything below it, depth first.
LONG DeleteTree(HKEY hParent, const std::string& name) {
  HKEY hKey = nullptr;
  LONG result = RegOpenKeyExA(hParent, name.c_str(), 0, KEY_READ, &hKey);
  if (result != ERROR_SUCCESS) return result;
  for (;;) {
    char child[ZEROD_REG_MAX_KEY_NAME + 1];
    DWORD length = sizeof(child);
    result = RegEnumKeyExA(hKey, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS) result = DeleteTree(hKey, child);
    if (result != ERROR_SUCCESS) {
      RegCloseKey(hKey);
      return result;
    }
  }
  RegCloseKey(hKey);
  return RegDeleteKeyA(hParent, name.c_str());
}

int Delete(const Options& options) {
  if (!options.valueName && options.strSubKey.empty())
    return Usage("Invalid key name: a hive's root cannot be deleted.");
  HKEY hKey = nullptr;
  const REGSAM access = options.valueName ? KEY_QUERY_VALUE | KEY_SET_VALUE : KEY_READ;
  LONG result = RegOpenKeyExA(options.hRoot, options.strSubKey.c_str(), 0, access, &hKey);
  if (result != ERROR_SUCCESS) return Failure(result);
  if (options.valueName) {
    result = RegQueryValueExA(hKey, options.valueName->c_str(), nullptr, nullptr, nullptr, nullptr);
    const std::string shown = options.valueName->empty() ? "(Default)" : *options.valueName;
    if (result == ERROR_SUCCESS && !options.bForce &&
        !Confirm("Delete the registry value " + shown)) {
      RegCloseKey(hKey);
      return eExitFailed;
    }
    if (result == ERROR_SUCCESS) result = RegDeleteValueA(hKey, options.valueName->c_str());
    RegCloseKey(hKey);
  } else {
    RegCloseKey(hKey);
    if (!options.bForce &&
        !Confirm("Permanently delete the registry key " + FullName(options, options.strSubKey)))
      return eExitFailed;
    result = DeleteTree(options.hRoot, options.strSubKey);
  }
  if (result != ERROR_SUCCESS) return Failure(result);
  std::cout << "The operation completed successfully.\n";
  return eExitOk;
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

zerod::registry::HiveId HiveOf(HKEY hRoot) {
  return hRoot == HKEY_LOCAL_MACHINE ? zerod::registry::HiveId::eLocalMachine
                                     : zerod::registry::HiveId::eCurrentUser;
}

// Reads a key's values and, below it, every subkey into `key`.
LONG ReadTree(HKEY hKey, zerod::registry::Key* key, int depth) {
  for (DWORD index = 0;; ++index) {
    std::vector<char> name(ZEROD_REG_MAX_VALUE_NAME + 1);
    DWORD nameLength = static_cast<DWORD>(name.size());
    LONG result =
        RegEnumValueA(hKey, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return result;
    zerod::registry::Value value;
    value.strName.assign(name.data(), nameLength);
    result = ReadValue(hKey, value.strName, &value.dwType, &value.strData);
    if (result == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (result != ERROR_SUCCESS) return result;
    key->values.push_back(std::move(value));
  }
  if (depth >= 512) return ERROR_SUCCESS;
  for (DWORD index = 0;; ++index) {
    char name[ZEROD_REG_MAX_KEY_NAME + 1];
    DWORD nameLength = sizeof(name);
    LONG result = RegEnumKeyExA(hKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) return result;
    HKEY hSub = nullptr;
    result = RegOpenKeyExA(hKey, name, 0, KEY_READ, &hSub);
    if (result == ERROR_FILE_NOT_FOUND) continue;
    if (result != ERROR_SUCCESS) return result;
    auto subkey = std::make_unique<zerod::registry::Key>();
    subkey->strName.assign(name, nameLength);
    result = ReadTree(hSub, subkey.get(), depth + 1);
    RegCloseKey(hSub);
    if (result != ERROR_SUCCESS) return result;
    key->subkeys.push_back(std::move(subkey));
  }
  return ERROR_SUCCESS;
}

// The names of a path below a root as the store spells them.
LONG StoredPath(HKEY hRoot, const std::string& subKey, std::vector<std::string>* pPath) {
  pPath->clear();
  HKEY hKey = hRoot;
  size_t start = 0;
  LONG result = ERROR_SUCCESS;
  while (result == ERROR_SUCCESS && start < subKey.size()) {
    size_t end = subKey.find('\\', start);
    if (end == std::string::npos) end = subKey.size();
    const std::string wanted = subKey.substr(start, end - start);
    start = end + 1;
    result = ERROR_FILE_NOT_FOUND;
    for (DWORD index = 0;; ++index) {
      char name[ZEROD_REG_MAX_KEY_NAME + 1];
      DWORD length = sizeof(name);
      const LONG listed = RegEnumKeyExA(hKey, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (listed != ERROR_SUCCESS) break;
      if (length == wanted.size() && strncasecmp(name, wanted.c_str(), length) == 0) {
        HKEY hNext = nullptr;
        result = RegOpenKeyExA(hKey, name, 0, KEY_READ, &hNext);
        if (hKey != hRoot) RegCloseKey(hKey);
        if (result != ERROR_SUCCESS) return result;
        hKey = hNext;
        pPath->emplace_back(name, length);
        break;
      }
    }
  }
  if (hKey != hRoot) RegCloseKey(hKey);
  return result;
}

int Export(const Options& options) {
  zerod::registry::TextWriteOptions format;
  format.bCrLf = options.bUtf16;
  std::string text = zerod::registry::RegTextStart(format, 0);
  std::vector<HKEY> roots;
  if (options.hRoot != nullptr) {
    roots.push_back(options.hRoot);
  } else {
    roots = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  }
  for (HKEY hRoot : roots) {
    const std::string subKey = options.hRoot != nullptr ? options.strSubKey : "";
    std::vector<std::string> path;
    LONG result = StoredPath(hRoot, subKey, &path);
    HKEY hKey = nullptr;
    if (result == ERROR_SUCCESS) result = RegOpenKeyExA(hRoot, subKey.c_str(), 0, KEY_READ, &hKey);
    if (result != ERROR_SUCCESS) return Failure(result);
    zerod::registry::Key key;
    result = ReadTree(hKey, &key, static_cast<int>(path.size()));
    RegCloseKey(hKey);
    if (result != ERROR_SUCCESS) return Failure(result);
    zerod::registry::AppendRegText(HiveOf(hRoot), path, key, format, &text);
  }
  if (options.bUtf16) text = zerod::registry::ToUtf16File(text);
  if (options.strFile.empty() || options.strFile == "-") {
    std::cout << text << std::flush;
    return std::cout ? eExitOk : eExitFailed;
  }
  if (access(options.strFile.c_str(), F_OK) == 0 && !options.bForce &&
      !Confirm("File " + options.strFile + " already exists. Overwrite"))
    return eExitFailed;
  FILE* file = fopen(options.strFile.c_str(), "wb");
  if (file == nullptr) {
    std::cerr << "ERROR: Cannot write " << options.strFile << ": " << strerror(errno) << "\n";
    return eExitFailed;
  }
  const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  if (fclose(file) != 0 || !written) {
    std::cerr << "ERROR: Cannot write " << options.strFile << ": " << strerror(errno) << "\n";
    return eExitFailed;
  }
  std::cout << "The operation completed successfully.\n";
  return eExitOk;
}

std::string JoinPath(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& name : path) joined += (joined.empty() ? "" : "\\") + name;
  return joined;
}

int Import(const Options& options) {
  std::string data;
  if (options.strFile == "-") {
    data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    FILE* file = fopen(options.strFile.c_str(), "rb");
    if (file == nullptr) {
      std::cerr << "ERROR: Cannot read " << options.strFile << ": " << strerror(errno) << "\n";
      return eExitFailed;
    }
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), file)) > 0;) data.append(chunk, n);
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
      std::cerr << "ERROR: Cannot read " << options.strFile << "\n";
      return eExitFailed;
    }
  }
  zerod::registry::TextDocument document;
  std::string error;
  if (!zerod::registry::ParseRegText(data, &document, &error)) {
    std::cerr << "ERROR: " << options.strFile << ", " << error << "; nothing was imported.\n";
    return eExitFailed;
  }
  // The whole file was read before the first write.
  for (const zerod::registry::TextKey& entry : document.keys) {
    const HKEY hRoot = entry.hive == zerod::registry::HiveId::eLocalMachine ? HKEY_LOCAL_MACHINE
                                                                            : HKEY_CURRENT_USER;
    const std::string path = JoinPath(entry.path);
    const std::string shown = std::string(zerod::registry::HiveName(entry.hive)) +
                              (path.empty() ? "" : "\\" + path);
    LONG result;
    if (entry.bDelete) {
      if (path.empty()) {
        std::cerr << "ERROR: " << options.strFile << ", line " << entry.nLine
                  << ": a hive's root cannot be deleted.\n";
        return eExitFailed;
      }
      result = DeleteTree(hRoot, path);
      if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    } else {
      HKEY hKey = nullptr;
      result = RegCreateKeyExA(hRoot, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &hKey, nullptr);
      for (size_t i = 0; result == ERROR_SUCCESS && i < entry.values.size(); ++i) {
        const zerod::registry::TextValue& value = entry.values[i];
        if (value.bDelete) {
          result = RegDeleteValueA(hKey, value.strName.c_str());
          if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
        } else {
          result = RegSetValueExA(hKey, value.strName.c_str(), 0, value.dwType,
                                  reinterpret_cast<const BYTE*>(value.strData.data()),
                                  static_cast<DWORD>(value.strData.size()));
        }
      }
      if (hKey != nullptr) RegCloseKey(hKey);
    }
    if (result != ERROR_SUCCESS) {
      std::cerr << "At " << shown << " (line " << entry.nLine << " of " << options.strFile
                << "):\n";
      return Failure(result);
    }
  }
  std::cout << "The operation completed successfully.\n";
  return eExitOk;
}

bool IsHelp(const char* word) {
  return strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "/?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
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
