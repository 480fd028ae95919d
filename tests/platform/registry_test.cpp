// The registry over a real store: keys, values, access rights, result codes, persistence,
// concurrency between threads and processes, and atomic writes.
#include <windows.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/registry_fixture.h"

namespace {

const char kProductKey[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";

using RegistryTest = RegistryFixture;

TEST_F(RegistryTest, CreateSetAndQueryAcrossSpellingsOfTheKey) {
  HKEY hKey = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &hKey, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const char path[] = "C:\\Program Files\\Kestor\\";
  ASSERT_EQ(SetString(hKey, "InstallPath", path), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);

  // The same key under another spelling, read the way the product reads it.
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\KESTOR\\vrt\\BRENNICK 2.5", 0, KEY_READ, &hKey),
      ERROR_SUCCESS);
  char buffer[261] = {};
  DWORD size = sizeof(buffer), type = 0;
  ASSERT_EQ(
      RegQueryValueExA(hKey, "installpath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_STREQ(buffer, path);
  EXPECT_EQ(size, sizeof(path));  // the terminating zero counts
  RegCloseKey(hKey);

  // Creating it again opens it; the spelling of creation stays.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KESTOR\\VRT\\Brennick 2.5", 0, nullptr,
                            0, KEY_READ, nullptr, &hKey, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(hKey);
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE, "SOFTWARE"), std::vector<std::string>{"Kestor"});
}

TEST_F(RegistryTest, ValuesKeepTheirBytesAndType) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Values");
  struct Case {
    const char* name;
    DWORD type;
    std::string given;
    std::string stored;
  };
  const std::string binary("\x00\xff\x10\x00\x80", 5);
  const Case cases[] = {
      {"sz", REG_SZ, std::string("text\0", 5), std::string("text\0", 5)},
      {"sz unterminated", REG_SZ, "text", std::string("text\0", 5)},
      {"sz empty", REG_SZ, "", std::string("\0", 1)},
      {"expand", REG_EXPAND_SZ, std::string("%WINDIR%\\x\0", 11), std::string("%WINDIR%\\x\0", 11)},
      {"dword", REG_DWORD, std::string("\x2a\x00\x00\x80", 4), std::string("\x2a\x00\x00\x80", 4)},
      {"binary", REG_BINARY, binary, binary},
      {"binary empty", REG_BINARY, "", ""},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6), std::string("a\0bc\0\0", 6)},
      {"high bytes", REG_SZ, std::string("\xc7\xd1\xb1\xdb\0", 5),
       std::string("\xc7\xd1\xb1\xdb\0", 5)},
  };
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueExA(hKey, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.given.data()),
                             static_cast<DWORD>(c.given.size())),
              ERROR_SUCCESS)
        << c.name;
  RegCloseKey(hKey);
  // Read back through a new handle, so the bytes came from the store.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Values", 0, KEY_READ, &hKey),
            ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(QueryValue(hKey, c.name, &type, &data), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.stored) << c.name;
  }
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, QueryTellsTheSizeWhenTheBufferIsSmall) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Sizes");
  ASSERT_EQ(SetString(hKey, "Name", "twelve chars"), ERROR_SUCCESS);
  char buffer[8];
  memset(buffer, 'x', sizeof(buffer));
  DWORD size = sizeof(buffer);
  EXPECT_EQ(
      RegQueryValueExA(hKey, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
      ERROR_MORE_DATA);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(std::string(buffer, 8), std::string(8, 'x'));  // untouched
  size = 0;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(hKey, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  char exact[13];
  size = sizeof(exact);
  EXPECT_EQ(RegQueryValueExA(hKey, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(exact, "twelve chars");
  EXPECT_EQ(
      RegQueryValueExA(hKey, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr),
      ERROR_INVALID_PARAMETER);
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, DefaultValueHasTheEmptyName) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Default");
  std::string data;
  EXPECT_EQ(QueryValue(hKey, nullptr, nullptr, &data), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetString(hKey, nullptr, "unnamed"), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(hKey, "", nullptr, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string("unnamed\0", 8));
  ASSERT_EQ(RegDeleteValueA(hKey, ""), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(hKey, nullptr, nullptr, &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, ResultCodesForMissingKeysValuesAndBadHandles) {
  HKEY hKey = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hKey, nullptr);
  hKey = CreateKey(HKEY_LOCAL_MACHINE, kProductKey);
  std::string data;
  EXPECT_EQ(QueryValue(hKey, "InstallPath", nullptr, &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(hKey, "InstallPath"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(hKey, "Missing"), ERROR_FILE_NOT_FOUND);

  // Paths with a leading or doubled backslash are refused; a trailing one is allowed.
  HKEY hOther = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE", 0, KEY_READ, &hOther),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\X", 0, nullptr, 0, KEY_READ, nullptr,
                            &hOther, nullptr),
            ERROR_BAD_PATHNAME);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\", 0, KEY_READ, &hOther),
            ERROR_SUCCESS);
  RegCloseKey(hOther);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);

  EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(hKey), ERROR_INVALID_HANDLE);
  EXPECT_EQ(QueryValue(hKey, "InstallPath", nullptr, &data), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetString(reinterpret_cast<HKEY>(0x7654), "x", "y"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetString(nullptr, "x", "y"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);  // predefined handles stay
}

TEST_F(RegistryTest, HandlesAllowOnlyTheirAccessRights) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Rights");
  ASSERT_EQ(SetString(hKey, "v", "1"), ERROR_SUCCESS);
  RegCloseKey(hKey);

  struct Case {
    REGSAM access;
    bool query, set, enumerate, createSubkey;
  };
  const Case cases[] = {
      {KEY_READ, true, false, true, false},
      {KEY_WRITE, false, true, false, true},
      {KEY_ALL_ACCESS, true, true, true, true},
      {KEY_QUERY_VALUE, true, false, false, false},
      {KEY_SET_VALUE, false, true, false, false},
      {KEY_CREATE_SUB_KEY, false, false, false, true},
      {KEY_ENUMERATE_SUB_KEYS, false, false, true, false},
      {GENERIC_READ, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Rights", 0, c.access, &hKey),
              ERROR_SUCCESS);
    const auto expect = [](bool allowed) { return allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED; };
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(hKey, "v", nullptr, nullptr, nullptr, &size), expect(c.query));
    EXPECT_EQ(SetString(hKey, "v", "2"), expect(c.set));
    EXPECT_EQ(RegDeleteValueA(hKey, "nothing"), c.set ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    char name[256];
    DWORD length = sizeof(name);
    EXPECT_EQ(RegEnumKeyExA(hKey, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              c.enumerate ? ERROR_NO_MORE_ITEMS : ERROR_ACCESS_DENIED);
    HKEY hSub = nullptr;
    const LONG created =
        RegCreateKeyExA(hKey, "Child", 0, nullptr, 0, KEY_READ, nullptr, &hSub, nullptr);
    EXPECT_EQ(created, expect(c.createSubkey));
    if (created == ERROR_SUCCESS) {
      RegCloseKey(hSub);
      EXPECT_EQ(RegDeleteKeyA(hKey, "Child"), ERROR_SUCCESS);
    }
    RegCloseKey(hKey);
  }
}

TEST_F(RegistryTest, DeletingKeysAndHandlesToDeletedKeys) {
  HKEY hLeaf = CreateKey(HKEY_CURRENT_USER, "Software\\Tree\\Branch\\Leaf");
  ASSERT_EQ(SetString(hLeaf, "v", "1"), ERROR_SUCCESS);
  HKEY hTree = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tree", 0, KEY_READ, &hTree), ERROR_SUCCESS);
  // A key with subkeys stays; so does a hive's root.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Tree"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(hTree, "branch\\leaf"), ERROR_SUCCESS);
  std::string data;
  EXPECT_EQ(QueryValue(hLeaf, "v", nullptr, &data), ERROR_KEY_DELETED);
  EXPECT_EQ(SetString(hLeaf, "v", "2"), ERROR_KEY_DELETED);

  // A namesake created later is another key for the old handle.
  HKEY hNew = CreateKey(HKEY_CURRENT_USER, "Software\\Tree\\Branch\\Leaf");
  EXPECT_EQ(QueryValue(hLeaf, "v", nullptr, &data), ERROR_KEY_DELETED);
  RegCloseKey(hNew);
  RegCloseKey(hLeaf);
  // The empty name deletes the key the handle names.
  HKEY hBranch = nullptr;
  ASSERT_EQ(RegOpenKeyExA(hTree, "Branch\\Leaf", 0, KEY_READ, &hBranch), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(hBranch, ""), ERROR_SUCCESS);
  RegCloseKey(hBranch);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software\\Tree\\Branch"), std::vector<std::string>{});
  RegCloseKey(hTree);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferSizes) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Enum");
  for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"}) RegCloseKey(CreateKey(hKey, name));
  for (const char* name : {"z", "a", "M"}) ASSERT_EQ(SetString(hKey, name, name), ERROR_SUCCESS);
  // Subkeys sorted without regard to case, values in the order they were made.
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software\\Enum"),
            (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));
  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    char name[32];
    DWORD length = sizeof(name), type = 0;
    BYTE data[8];
    DWORD size = sizeof(data);
    const LONG result = RegEnumValueA(hKey, i, name, &length, nullptr, &type, data, &size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(length, strlen(name));
    EXPECT_EQ(size, 2u);
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "M"}));

  char small[4];
  DWORD length = sizeof(small);
  EXPECT_EQ(RegEnumKeyExA(hKey, 1, small, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 7u);  // "ALPHA2" and its zero
  char name[8];
  length = sizeof(name);
  FILETIME written = {};
  EXPECT_EQ(RegEnumKeyExA(hKey, 1, name, &length, nullptr, nullptr, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 6u);
  EXPECT_NE(written.dwHighDateTime, 0u);
  EXPECT_EQ(RegEnumKeyExA(hKey, 4, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  BYTE data[1];
  DWORD size = sizeof(data);
  length = sizeof(name);
  EXPECT_EQ(RegEnumValueA(hKey, 0, name, &length, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u);
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, HivesAreSeparate) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\MozillaPlugins\\@kestor/zerod25od"));
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\MozillaPlugins", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE, ""), std::vector<std::string>{"SOFTWARE"});
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software"), std::vector<std::string>{"MozillaPlugins"});
}

TEST_F(RegistryTest, DeniedMachineWritesFailAndUserWritesGoOn) {
  HKEY hWritable = CreateKey(HKEY_LOCAL_MACHINE, kProductKey);
  setenv("ZEROD_REGISTRY_DENY_HKLM_WRITE", "1", 1);
  HKEY hKey = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\MozillaPlugins", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &hKey, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &hKey),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_ALL_ACCESS, &hKey),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetString(hWritable, "InstallPath", "x"), ERROR_ACCESS_DENIED);  // older handle too
  EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, "x", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProductKey), ERROR_ACCESS_DENIED);
  // Reading and opening an existing key for reading still work.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_READ, nullptr,
                            &hKey, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
  HKEY hUser = CreateKey(HKEY_CURRENT_USER, "Software\\MozillaPlugins");
  EXPECT_EQ(SetString(hUser, "v", "1"), ERROR_SUCCESS);
  RegCloseKey(hUser);

  unsetenv("ZEROD_REGISTRY_DENY_HKLM_WRITE");
  EXPECT_EQ(SetString(hWritable, "InstallPath", "x"), ERROR_SUCCESS);
  RegCloseKey(hWritable);
}

TEST_F(RegistryTest, SettingsAreReadAtEachCall) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\OnlyInFirst"));
  const std::string first = getenv("ZEROD_REGISTRY_DIR");
  const std::string second = first + "/second";
  setenv("ZEROD_REGISTRY_DIR", second.c_str(), 1);
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\OnlyInFirst", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
  setenv("ZEROD_REGISTRY_DIR", first.c_str(), 1);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\OnlyInFirst", 0, KEY_READ, &hKey),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

TEST_F(RegistryTest, DamagedStoreIsReportedAndKept) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\Kept"));
  const std::string path = Directory() + "/HKEY_CURRENT_USER.reg";
  const std::string good = ReadFile(path);
  ASSERT_EQ(good.rfind("Windows Registry Editor Version 5.00\n", 0), 0u) << good;
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const std::string damaged[] = {
      "",
      "Windows Registry Editor Version 4.00\n\n[HKEY_CURRENT_USER\\Software]\n",
      header + "\"before\"=\"any key\"\n",
      header + "[HKEY_CURRENT_USER\\Software\n",
      header + "[HKEY_CURRENT_USER\\Software\\\\Twice]\n",
      header + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n",  // the other hive's key
      header + "[HKEY_CLASSES_ROOT\\x]\n",
      header + "[-HKEY_CURRENT_USER\\Software]\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=-\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=\"open\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=\"C:\\Program Files\"\n",  // \P
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=dword:123456789\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=hex:0g\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=hex:01,\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=hex:01,\\\n",
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=hex(2):41\n",  // odd UTF-16
      header + "[HKEY_CURRENT_USER\\Software]\n\"v\"=hex(1):00,d8,00,00\n",  // lone surrogate
      header + "[HKEY_CURRENT_USER\\Software]\nv=1\n",
      header + std::string("[HKEY_CURRENT_USER\\So\0ft]\n", 25),
      header + ";@ id=3\n",
      header + ";@ colour=red\n[HKEY_CURRENT_USER\\Software]\n",
      header + ";@ name=hex:41\n[HKEY_CURRENT_USER\\Software]\n",
      header + ";@ id=0\n[HKEY_CURRENT_USER\\Software]\n",
      std::string("\xFF\xFE") + "W\0",  // UTF-16 cut in a unit
  };
  for (const std::string& content : damaged) {
    WriteFile(path, content);
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hKey), ERROR_BADDB)
        << content;
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, "v", "1"), ERROR_BADDB) << content;
    EXPECT_EQ(ReadFile(path), content);  // not overwritten
  }
  // The other hive is untouched.
  EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, "v", "1"), ERROR_SUCCESS);
  WriteFile(path, good);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software"), std::vector<std::string>{"Kept"});
}

// What the store writes is reg.exe's export text, apart from the ;@ lines of key ids and times.
TEST_F(RegistryTest, StoreIsRegExportText) {
  HKEY hKey = CreateKey(HKEY_CURRENT_USER, "Software\\Kestor\\VRT");
  const std::string binary("\x00\xff\x10", 3);
  const std::string multi("a.example\0b\0\0", 13);
  ASSERT_EQ(SetString(hKey, "InstallPath", "C:\\Program Files\\Kestor \"VRT\""), ERROR_SUCCESS);
  ASSERT_EQ(SetString(hKey, nullptr, "default"), ERROR_SUCCESS);
  const DWORD level = 0x1a;
  ASSERT_EQ(RegSetValueExA(hKey, "Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "Blob", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(binary.data()), 3),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "Sites", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(multi.data()), 13),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "Path", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>("%SystemRoot%\\system32"), 22),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, "Odd", 0, 0x1234, reinterpret_cast<const BYTE*>("\x01"), 1),
            ERROR_SUCCESS);
  RegCloseKey(hKey);

  std::string text;
  std::istringstream lines(ReadFile(Directory() + "/HKEY_CURRENT_USER.reg"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(";@ id=", 0) == 0 || line.rfind(";@ next-id=", 0) == 0) continue;
    text += line + "\n";
  }
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Kestor]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Kestor\\VRT]\n"
            "\"InstallPath\"=\"C:\\\\Program Files\\\\Kestor \\\"VRT\\\"\"\n"
            "@=\"default\"\n"
            "\"Level\"=dword:0000001a\n"
            "\"Blob\"=hex:00,ff,10\n"
            "\"Sites\"=hex(7):61,00,2e,00,65,00,78,00,61,00,6d,00,70,00,6c,00,65,00,00,00,62,\\\n"
            "  00,00,00,00,00\n"
            "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\n"
            "  00,25,00,5c,00,73,00,79,00,73,00,74,00,65,00,6d,00,33,00,32,00,00,00\n"
            "\"Odd\"=hex(1234):01\n"
            "\n");
}

// Names and data that reg.exe's text cannot say as they are (line breaks, bytes that are not
// UTF-8, strings without their zero) come back byte for byte.
TEST_F(RegistryTest, EveryNameAndStringSurvivesTheText) {
  const std::string names[] = {"line\nbreak", "cr\rhere", "\xc7\xd1\xb1\xdb", "tab\tx", "]", "-x",
                               "quote\"back", " spaced "};
  for (const std::string& name : names) {
    HKEY hKey = CreateKey(HKEY_CURRENT_USER, ("Software\\" + name + "\\" + name).c_str());
    const std::string data[] = {name, name + std::string("\0", 1), std::string("a\0b", 3)};
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
      for (size_t i = 0; i < 3; ++i) {
        const std::string valueName = name + "\\" + std::to_string(type) + "/" + std::to_string(i);
        ASSERT_EQ(RegSetValueExA(hKey, valueName.c_str(), 0, type,
                                 reinterpret_cast<const BYTE*>(data[i].data()),
                                 static_cast<DWORD>(data[i].size())),
                  ERROR_SUCCESS);
      }
    }
    RegCloseKey(hKey);
  }
  std::vector<std::string> sorted(std::begin(names), std::end(names));
  std::vector<std::string> found = SubkeyNames(HKEY_CURRENT_USER, "Software");
  std::sort(sorted.begin(), sorted.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, sorted);
  for (const std::string& name : names) {
    const std::string path = "Software\\" + name + "\\" + name;
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &hKey), ERROR_SUCCESS)
        << name;
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
      const std::string expected[] = {name + std::string("\0", 1), name + std::string("\0", 1),
                                      std::string("a\0b\0", 4)};
      for (size_t i = 0; i < 3; ++i) {
        const std::string valueName = name + "\\" + std::to_string(type) + "/" + std::to_string(i);
        DWORD stored = 0;
        std::string value;
        ASSERT_EQ(QueryValue(hKey, valueName.c_str(), &stored, &value), ERROR_SUCCESS) << valueName;
        EXPECT_EQ(stored, type);
        EXPECT_EQ(value, expected[i]) << valueName;
      }
    }
    RegCloseKey(hKey);
  }
  // A string stored without its zero by another writer keeps that too.
  const std::string raw = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Raw]\n"
                          "\"v\"=hex(1):41,00,42,00\n";
  WriteFile(Directory() + "/HKEY_CURRENT_USER.reg", raw);
  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Raw", 0, KEY_READ, &hKey), ERROR_SUCCESS);
  std::string value;
  ASSERT_EQ(QueryValue(hKey, "v", nullptr, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, "AB");
  RegCloseKey(hKey);
}

// A file written by hand or by reg.exe (no ;@ lines, CRLF, UTF-16 with its mark) is read, and a
// handle opened on it stays valid when the store rewrites the file.
TEST_F(RegistryTest, HandWrittenStoreIsReadAndKeepsItsHandles) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; written by hand\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5]\r\n"
      "\"InstallPath\"=\"C:\\\\Kestor\\\\\"\r\n"
      "\"Level\"=dword:1A\r\n"
      "\"Name\"=hex(2):ed,d5,00,ae,00,00\r\n";
  auto utf16 = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  // (ed,d5 and 00,ae: U+D5ED and U+AE00, two Hangul syllables.)
  const std::string hangul = "\xed\x97\xad\xea\xb8\x80";
  for (const std::string& file : {text, utf16(text), "\xEF\xBB\xBF" + text}) {
    WriteFile(Directory() + "/HKEY_LOCAL_MACHINE.reg", file);
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\VRT\\Brennick 2.5", 0,
                            KEY_ALL_ACCESS, &hKey),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string value;
    ASSERT_EQ(QueryValue(hKey, "installpath", &type, &value), ERROR_SUCCESS);
    EXPECT_EQ(value, std::string("C:\\Kestor\\\0", 11));
    ASSERT_EQ(QueryValue(hKey, "Level", &type, &value), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, std::string("\x1a\0\0\0", 4));
    ASSERT_EQ(QueryValue(hKey, "Name", &type, &value), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(value, "\xed\x97\xad\xea\xb8\x80" + std::string("\0", 1)) << hangul;
    // The write rewrites the file in the store's form; the handle still names its key.
    ASSERT_EQ(SetString(hKey, "Added", "1"), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(Directory() + "/HKEY_LOCAL_MACHINE.reg").rfind(
                  "Windows Registry Editor Version 5.00\n;@ next-id=", 0),
              0u);
    ASSERT_EQ(QueryValue(hKey, "Added", &type, &value), ERROR_SUCCESS);
    RegCloseKey(hKey);
  }
}

// The binary hive file of before is read once and rewritten as text; a damaged one is refused
// and kept as it is.
TEST_F(RegistryTest, BinaryHiveIsRewrittenAsText) {
  const std::string legacy = ReadFile(ZEROD_LEGACY_HIVE);
  ASSERT_EQ(legacy.rfind("ZRGHIVE1", 0), 0u);
  const std::string binaryPath = Directory() + "/HKEY_CURRENT_USER.hive";
  const std::string textPath = Directory() + "/HKEY_CURRENT_USER.reg";
  WriteFile(binaryPath, legacy);

  HKEY hKey = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestor\\VRT\\Brennick 2.5", 0, KEY_READ,
                          &hKey),
            ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(binaryPath));
  const std::string text = ReadFile(textPath);
  for (const char* line :
       {"[HKEY_CURRENT_USER\\Software\\Kestor\\VRT\\Brennick 2.5]\n",
        "\"InstallPath\"=\"C:\\\\Program Files\\\\Kestor \\\"VRT\\\"\"\n",
        "\"Level\"=dword:0000001a\n", "\"Big\"=hex(b):88,77,66,55,44,33,22,11\n",
        "\"Blob\"=hex:00,ff,10\n", "@=\"default\"\n", "[HKEY_CURRENT_USER\\Software\\aLower]\n",
        "[HKEY_CURRENT_USER\\Software\\MozillaPlugins\\@kestor.com\\zerod25od]\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  // The handle opened on the binary file still names its key in the text.
  DWORD type = 0;
  std::string value;
  ASSERT_EQ(QueryValue(hKey, "Sites", &type, &value), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(value, std::string("a.example\0b.example\0\0", 21));
  ASSERT_EQ(QueryValue(hKey, "Path", &type, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, std::string("%SystemRoot%\\x\0", 15));
  RegCloseKey(hKey);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\\xc7\xd1\xb1\xdb", 0, KEY_READ, &hKey),
            ERROR_SUCCESS);
  ASSERT_EQ(QueryValue(hKey, "\xb1\xdb", &type, &value), ERROR_SUCCESS);
  EXPECT_EQ(value, std::string("\xc7\xd1\0", 3));
  RegCloseKey(hKey);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software"),
            (std::vector<std::string>{"aLower", "Kestor", "MozillaPlugins", "\xc7\xd1\xb1\xdb"}));

  // A damaged binary hive: a subkey name no writer makes, or a file cut short.
  std::filesystem::remove(textPath);
  const std::string stored("\x06\0\0\0aLower", 10);
  const size_t at = legacy.find(stored);
  ASSERT_NE(at, std::string::npos);
  for (const std::string& name :
       {std::string("\0\0\0\0", 4), std::string("\x06\0\0\0aL\\wer", 10),
        std::string("\x06\0\0\0aL\0wer", 10)}) {
    std::string content = legacy;
    content.replace(at, stored.size(), name);
    WriteFile(binaryPath, content);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hKey), ERROR_BADDB)
        << testing::PrintToString(name);
    EXPECT_EQ(SetString(HKEY_CURRENT_USER, "v", "1"), ERROR_BADDB);
    EXPECT_EQ(ReadFile(binaryPath), content);
    EXPECT_FALSE(std::filesystem::exists(textPath));
  }
  WriteFile(binaryPath, legacy.substr(0, legacy.size() - 3));
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hKey), ERROR_BADDB);
  EXPECT_FALSE(std::filesystem::exists(textPath));
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\Threads"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      HKEY hKey = nullptr;
      ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Threads", 0, KEY_SET_VALUE, &hKey),
                ERROR_SUCCESS);
      for (int i = 0; i < 25; ++i) {
        const std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
        EXPECT_EQ(SetString(hKey, name.c_str(), name.c_str()), ERROR_SUCCESS);
      }
      RegCloseKey(hKey);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ValueCount(HKEY_CURRENT_USER, "Software\\Threads"), 100u);
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNothingAndSeeEachOther) {
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Processes"));
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY hKey = nullptr;
      int failures = 0;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Processes", 0, KEY_SET_VALUE, &hKey) !=
          ERROR_SUCCESS)
        _exit(2);
      for (int i = 0; i < 25; ++i) {
        const std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
        failures += SetString(hKey, name.c_str(), name.c_str()) != ERROR_SUCCESS;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ValueCount(HKEY_LOCAL_MACHINE, "SOFTWARE\\Processes"), 100u);
}

TEST_F(RegistryTest, KilledWriterLeavesWholeValues) {
  // A writer killed at arbitrary moments never leaves a torn store or a torn value.
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\Crash"));
  for (int round = 0; round < 5; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      HKEY hKey = nullptr;
      RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Crash", 0, KEY_SET_VALUE, &hKey);
      for (unsigned i = 0;; ++i) {
        const std::string data(20000 + i % 7000, static_cast<char>('a' + i % 26));
        RegSetValueExA(hKey, ("v" + std::to_string(i % 5)).c_str(), 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
      }
    }
    usleep(20000 + round * 15000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Crash", 0, KEY_READ, &hKey),
              ERROR_SUCCESS);
    for (int v = 0; v < 5; ++v) {
      std::string data;
      const LONG result = QueryValue(hKey, ("v" + std::to_string(v)).c_str(), nullptr, &data);
      if (result == ERROR_FILE_NOT_FOUND) continue;
      ASSERT_EQ(result, ERROR_SUCCESS);
      ASSERT_GE(data.size(), 20000u);
      EXPECT_EQ(data, std::string(data.size(), data[0])) << "torn value v" << v;
    }
    RegCloseKey(hKey);
  }
}

}  // namespace
