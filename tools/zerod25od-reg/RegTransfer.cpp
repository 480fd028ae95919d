// zerod25od-reg export and import: keys as .reg text (platform/regtext), as reg.exe writes and
// regedit reads them.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/regtext/reg_text.h"
#include "tools/zerod25od-reg/RegTool.h"

namespace zerod_reg {
namespace {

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
      const LONG listed =
          RegEnumKeyExA(hKey, index, name, &length, nullptr, nullptr, nullptr, nullptr);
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

std::string JoinPath(const std::vector<std::string>& path) {
  std::string joined;
  for (const std::string& name : path) joined += (joined.empty() ? "" : "\\") + name;
  return joined;
}

}  // namespace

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
    const std::string shown =
        std::string(zerod::registry::HiveName(entry.hive)) + (path.empty() ? "" : "\\" + path);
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

}  // namespace zerod_reg
