// The registry over a real store: keys, values, access rights, result codes, persistence,
// concurrency between threads and processes, and atomic writes.
#include <windows.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  const std::string path = std::string(getenv("ZEROD_REGISTRY_DIR")) + "/HKEY_CURRENT_USER.hive";
  std::string content = ReadFile(path);
  ASSERT_FALSE(content.empty());
  content.resize(content.size() - 3);  // cut short
  WriteFile(path, content);
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hKey), ERROR_BADDB);
  EXPECT_EQ(SetString(HKEY_CURRENT_USER, "v", "1"), ERROR_BADDB);
  EXPECT_EQ(ReadFile(path), content);  // not overwritten
  // The other hive is untouched.
  EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, "v", "1"), ERROR_SUCCESS);
}

// A subkey name that no writer makes would name another key, or the key itself, in a path
// (a recursive query then never ends): the hive counts as damaged.
TEST_F(RegistryTest, SubkeyNamesNoWriterMakesAreDamage) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, "Software\\Kept"));
  const std::string path = std::string(getenv("ZEROD_REGISTRY_DIR")) + "/HKEY_CURRENT_USER.hive";
  const std::string good = ReadFile(path);
  const std::string stored("\x04\0\0\0Kept", 8);
  const size_t at = good.find(stored);
  ASSERT_NE(at, std::string::npos);
  const std::string damaged[] = {std::string("\0\0\0\0", 4), std::string("\x04\0\0\0K\\pt", 8),
                                 std::string("\x04\0\0\0\0ept", 8)};
  for (const std::string& name : damaged) {
    std::string content = good;
    content.replace(at, stored.size(), name);
    WriteFile(path, content);
    HKEY hKey = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &hKey), ERROR_BADDB)
        << testing::PrintToString(name);
  }
  WriteFile(path, good);
  EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER, "Software"), std::vector<std::string>{"Kept"});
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
