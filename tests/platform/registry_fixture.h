// A fresh registry store for each test, and small helpers over the registry functions.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* machine = getenv("ZEROD_TEST_MACHINE");
    std::string pattern = std::string(machine != nullptr ? machine : "/tmp") + "/registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_strDirectory = pattern;
    const char* previous = getenv("ZEROD_REGISTRY_DIR");
    m_bHadPrevious = previous != nullptr;
    if (m_bHadPrevious) m_strPrevious = previous;
    setenv("ZEROD_REGISTRY_DIR", m_strDirectory.c_str(), 1);
    unsetenv("ZEROD_REGISTRY_DENY_HKLM_WRITE");
  }

  void TearDown() override {
    unsetenv("ZEROD_REGISTRY_DENY_HKLM_WRITE");
    if (m_bHadPrevious) {
      setenv("ZEROD_REGISTRY_DIR", m_strPrevious.c_str(), 1);
    } else {
      unsetenv("ZEROD_REGISTRY_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_strDirectory, ignored);
  }

  const std::string& Directory() const { return m_strDirectory; }

  static HKEY CreateKey(HKEY hParent, const char* path) {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegCreateKeyExA(hParent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS)
        << path;
    return hKey;
  }

  static LONG SetString(HKEY hKey, const char* name, const char* text) {
    return RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(strlen(text) + 1));
  }

  // A value's type and bytes (the size asked first).
  static LONG QueryValue(HKEY hKey, const char* name, DWORD* pType, std::string* pData) {
    DWORD size = 0;
    LONG result = RegQueryValueExA(hKey, name, nullptr, pType, nullptr, &size);
    if (result != ERROR_SUCCESS) return result;
    pData->assign(size, '\0');
    result =
        RegQueryValueExA(hKey, name, nullptr, pType, reinterpret_cast<BYTE*>(pData->data()), &size);
    pData->resize(size);
    return result;
  }

  static std::vector<std::string> SubkeyNames(HKEY hParent, const char* path) {
    std::vector<std::string> names;
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(hParent, path, 0, KEY_READ, &hKey), ERROR_SUCCESS) << path;
    for (DWORD i = 0; hKey != nullptr; ++i) {
      char name[ZEROD_REG_MAX_KEY_NAME + 1];
      DWORD length = sizeof(name);
      const LONG result = RegEnumKeyExA(hKey, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result != ERROR_SUCCESS) {
        EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
        break;
      }
      names.emplace_back(name, length);
    }
    if (hKey != nullptr) RegCloseKey(hKey);
    return names;
  }

  static size_t ValueCount(HKEY hParent, const char* path) {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(hParent, path, 0, KEY_READ, &hKey), ERROR_SUCCESS) << path;
    size_t count = 0;
    for (; hKey != nullptr; ++count) {
      char name[ZEROD_REG_MAX_VALUE_NAME + 1];
      DWORD length = sizeof(name);
      if (RegEnumValueA(hKey, static_cast<DWORD>(count), name, &length, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS)
        break;
    }
    if (hKey != nullptr) RegCloseKey(hKey);
    return count;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

 private:
  std::string m_strDirectory;
  std::string m_strPrevious;
  bool m_bHadPrevious = false;
};
