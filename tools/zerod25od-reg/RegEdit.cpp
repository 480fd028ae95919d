// zerod25od-reg add and delete: keys and values, asking before overwriting or deleting.
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "tools/zerod25od-reg/RegTool.h"

namespace zerod_reg {
namespace {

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

}  // namespace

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

}  // namespace zerod_reg
