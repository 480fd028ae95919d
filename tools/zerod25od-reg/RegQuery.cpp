// zerod25od-reg query: a value, a key's values and subkeys, or everything below a key.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <vector>

#include "tools/zerod25od-reg/RegTool.h"

namespace zerod_reg {
namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace zerod_reg
