// Registry values of the Windows tests: writing a string, reading one back, and finding the
// plug-in's key among the browsers' plug-in registrations.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace win_test {

inline void SetString(HKEY hRoot, const char* key, const char* name, const std::string& value) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(hRoot, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

// What a REG_SZ value holds, "(none)" when the key or value is missing or of another type.
inline std::string RegString(HKEY hRoot, const std::string& key, const char* name) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(hRoot, key.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return "(none)";
  char szData[1024] = {};
  DWORD cbData = sizeof(szData) - 1;
  DWORD dwType = 0;
  const LONG lResult =
      RegQueryValueExA(hKey, name, NULL, &dwType, reinterpret_cast<BYTE*>(szData), &cbData);
  RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS || dwType != REG_SZ) return "(none)";
  // The terminator is counted in the stored length.
  if (cbData == 0 || szData[cbData - 1] != '\0') return "(unterminated)";
  return szData;
}

// The subkey of "Software\MozillaPlugins" that names the plug-in, or "".
inline std::string PluginKey(HKEY hRoot) {
  HKEY hPlugins = NULL;
  if (RegOpenKeyExA(hRoot, "Software\\MozillaPlugins", 0, KEY_READ, &hPlugins) != ERROR_SUCCESS)
    return "";
  std::string found;
  char szName[256];
  for (DWORD i = 0;; ++i) {
    DWORD cchName = sizeof(szName);
    if (RegEnumKeyExA(hPlugins, i, szName, &cchName, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
      break;
    const std::string name = szName;
    if (name.size() > 14 && name.compare(name.size() - 14, 14, "/vrt/zerod25od") == 0) found = name;
  }
  RegCloseKey(hPlugins);
  return found;
}

}  // namespace win_test
