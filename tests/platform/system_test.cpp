#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "scoped_setting.h"

namespace {

TEST(LocalAlloc, FixedAndZeroFilledMemory) {
  auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(LocalFree(zeroed), nullptr);  // null means success

  auto* fixed = static_cast<char*>(LocalAlloc(LMEM_FIXED, 8));
  ASSERT_NE(fixed, nullptr);
  std::memcpy(fixed, "1234567", 8);
  EXPECT_EQ(LocalFree(fixed), nullptr);

  HLOCAL empty = LocalAlloc(LPTR, 0);
  EXPECT_NE(empty, nullptr);
  LocalFree(empty);
  EXPECT_EQ(LocalFree(nullptr), nullptr);

  SetLastError(0);
  EXPECT_EQ(LocalAlloc(0x0002 /* LMEM_MOVEABLE */, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CoTaskMem, AllocatesAndFrees) {
  auto* memory = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(memory, nullptr);
  std::memset(memory, 'x', 16);
  CoTaskMemFree(memory);
  CoTaskMemFree(nullptr);
}

int64_t EpochMilliseconds(const SYSTEMTIME& time) {
  tm local{};
  local.tm_year = time.wYear - 1900;
  local.tm_mon = time.wMonth - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local)) * 1000 + time.wMilliseconds;
}

int64_t NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST(GetLocalTime, IsTheLocalClockWithMilliseconds) {
  const int64_t before = NowMilliseconds();
  SYSTEMTIME time{};
  GetLocalTime(&time);
  const int64_t after = NowMilliseconds();
  EXPECT_LT(time.wMilliseconds, 1000);
  EXPECT_GE(time.wMonth, 1);
  EXPECT_LE(time.wMonth, 12);
  EXPECT_LE(time.wDayOfWeek, 6);
  const int64_t reported = EpochMilliseconds(time);
  EXPECT_GE(reported, before);
  EXPECT_LE(reported, after);
  tm local{};
  const time_t seconds = static_cast<time_t>(reported / 1000);
  localtime_r(&seconds, &local);
  EXPECT_EQ(time.wDayOfWeek, local.tm_wday);
}

TEST(GetTickCount, FollowsTheSystemUptime) {
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const DWORD first = GetTickCount();
  const DWORD expected =
      static_cast<DWORD>(static_cast<uint64_t>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000);
  EXPECT_LE(static_cast<DWORD>(first - expected), 60000u);  // same clock, not another epoch
  EXPECT_GE(static_cast<LONG>(GetTickCount() - first), 0);
}

TEST(EnvironmentVariables, WindowsReturnRules) {
  ScopedSetting variable("ZEROD_TEST_VALUE", "hello");
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_VALUE", nullptr, 0), 6u);
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_VALUE", small, sizeof(small)), 6u);
  char buffer[6];
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_VALUE", buffer, sizeof(buffer)), 5u);
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(GetEnvironmentVariableA("zerod_test_value", buffer, sizeof(buffer)), 5u)
      << "names ignore case";

  ScopedSetting unset("ZEROD_TEST_UNSET", nullptr);
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_UNSET", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

  ScopedSetting empty("ZEROD_TEST_EMPTY", "");
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_EMPTY", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_STREQ(buffer, "");
}

TEST(EnvironmentVariables, SetAndRemove) {
  ScopedSetting restore("ZEROD_TEST_SET", nullptr);
  ASSERT_TRUE(SetEnvironmentVariableA("ZEROD_TEST_SET", "one"));
  EXPECT_STREQ(getenv("ZEROD_TEST_SET"), "one");
  ASSERT_TRUE(SetEnvironmentVariableA("zerod_test_set", "two"));  // the same variable
  char buffer[8];
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_SET", buffer, sizeof(buffer)), 3u);
  EXPECT_STREQ(buffer, "two");
  ASSERT_TRUE(SetEnvironmentVariableA("ZEROD_TEST_SET", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("ZEROD_TEST_SET", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(getenv("zerod_test_set"), nullptr);

  for (const char* bad : {"", "A=B"}) {
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableA(bad, "x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(SetEnvironmentVariableA(nullptr, "x"));
}

TEST(GetVersionExA, StructureSizes) {
  static_assert(sizeof(OSVERSIONINFOA) == 148);
  static_assert(sizeof(OSVERSIONINFOEXA) == 156);
}

TEST(GetVersionExA, ExtendedStructureFollowsTheSettings) {
  struct Case {
    const char* version;
    const char* productType;
    const char* platformId;
    DWORD major, minor, build;
    BYTE expectedProductType;
    DWORD expectedPlatform;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 6, 1, 7601, VER_NT_WORKSTATION, VER_PLATFORM_WIN32_NT},
      {"5.1.2600", "1", nullptr, 5, 1, 2600, VER_NT_WORKSTATION, VER_PLATFORM_WIN32_NT},
      {"10.0.19045", "3", nullptr, 10, 0, 19045, VER_NT_SERVER, VER_PLATFORM_WIN32_NT},
      {"6.0.6002", "2", "1", 6, 0, 6002, VER_NT_DOMAIN_CONTROLLER, VER_PLATFORM_WIN32_WINDOWS},
      {"garbage", "9", nullptr, 6, 1, 7601, VER_NT_WORKSTATION, VER_PLATFORM_WIN32_NT},
  };
  for (const Case& c : cases) {
    ScopedSetting version("ZEROD_WINVER", c.version);
    ScopedSetting product("ZEROD_PRODUCT_TYPE", c.productType);
    ScopedSetting platform("ZEROD_PLATFORM_ID", c.platformId);
    ScopedSetting fail("ZEROD_VERSIONEX_FAIL", nullptr);
    OSVERSIONINFOEXA info;
    std::memset(&info, 0xCC, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
    EXPECT_EQ(info.dwBuildNumber, c.build);
    EXPECT_EQ(info.dwPlatformId, c.expectedPlatform);
    EXPECT_EQ(info.wProductType, c.expectedProductType);
    EXPECT_EQ(info.szCSDVersion[0], 0);
    EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(info));
  }
}

TEST(GetVersionExA, RefusedExtendedCallLeavesTheBasicOne) {
  ScopedSetting version("ZEROD_WINVER", "6.1.7601");
  ScopedSetting fail("ZEROD_VERSIONEX_FAIL", "1");
  OSVERSIONINFOEXA extended{};
  extended.dwOSVersionInfoSize = sizeof(extended);
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&extended)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The caller's fallback: the basic structure, which has no product type.
  OSVERSIONINFOEXA basic{};
  basic.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&basic)));
  EXPECT_EQ(basic.dwMajorVersion, 6u);
  EXPECT_EQ(basic.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(basic.wProductType, 0) << "the basic call must not write past its structure";
}

TEST(GetVersionExA, WrongSizeOrNoStructure) {
  OSVERSIONINFOEXA info{};
  for (DWORD size : {0u, 100u, static_cast<DWORD>(sizeof(OSVERSIONINFOA) + 1)}) {
    info.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) << size;
  }
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetWindowsDirectoryA, SettingAndReturnRules) {
  ScopedSetting folder("ZEROD_WINDOWS_DIR", "/srv/machine/Windows/");
  const std::string expected = "/srv/machine/Windows";
  EXPECT_EQ(GetWindowsDirectoryA(nullptr, 0), expected.size() + 1);
  char small[4];
  EXPECT_EQ(GetWindowsDirectoryA(small, sizeof(small)), expected.size() + 1);
  char buffer[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(buffer, MAX_PATH), expected.size());
  EXPECT_EQ(buffer, expected);
}

TEST(GetWindowsDirectoryA, DefaultIsPerUserAndEmptyFails) {
  char buffer[MAX_PATH];
  {
    ScopedSetting folder("ZEROD_WINDOWS_DIR", nullptr);
    ScopedSetting data("XDG_DATA_HOME", nullptr);
    ScopedSetting home("HOME", "/home/someone");
    ASSERT_GT(GetWindowsDirectoryA(buffer, MAX_PATH), 0u);
    EXPECT_STREQ(buffer, "/home/someone/.local/share/zerod25od/Windows");
    ScopedSetting xdg("XDG_DATA_HOME", "/data/someone");
    ASSERT_GT(GetWindowsDirectoryA(buffer, MAX_PATH), 0u);
    EXPECT_STREQ(buffer, "/data/someone/zerod25od/Windows");
  }
  ScopedSetting empty("ZEROD_WINDOWS_DIR", "");
  SetLastError(0);
  EXPECT_EQ(GetWindowsDirectoryA(buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

std::u16string KnownFolder(HRESULT expected, const KNOWNFOLDERID& id = FOLDERID_LocalAppDataLow) {
  PWSTR path = reinterpret_cast<PWSTR>(0x1);
  EXPECT_EQ(SHGetKnownFolderPath(id, 0, nullptr, &path), expected);
  if (FAILED(expected)) {
    EXPECT_EQ(path, nullptr);
  }
  std::u16string result = path ? std::u16string(path) : u"";
  CoTaskMemFree(path);
  return result;
}

TEST(SHGetKnownFolderPath, LocalAppDataLow) {
  const KNOWNFOLDERID expectedId = {
      0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
  EXPECT_TRUE(IsEqualGUID(FOLDERID_LocalAppDataLow, expectedId));
  {
    ScopedSetting folder("ZEROD_LOCALAPPDATALOW", "/users/\xED\x95\x9C/LocalLow");
    EXPECT_EQ(KnownFolder(S_OK), u"/users/\uD55C/LocalLow");  // UTF-16, as Windows gives it
  }
  {
    ScopedSetting folder("ZEROD_LOCALAPPDATALOW", nullptr);
    ScopedSetting data("XDG_DATA_HOME", nullptr);
    ScopedSetting home("HOME", "/home/someone");
    EXPECT_EQ(KnownFolder(S_OK), u"/home/someone/.local/share/zerod25od/LocalLow");
  }
  ScopedSetting empty("ZEROD_LOCALAPPDATALOW", "");
  EXPECT_EQ(KnownFolder(E_FAIL), u"");
}

TEST(SHGetKnownFolderPath, UnknownFolderOrNoResult) {
  const KNOWNFOLDERID other = {
      0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
  EXPECT_EQ(KnownFolder(E_INVALIDARG, other), u"");
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, nullptr), E_INVALIDARG);
}

TEST(LangId, SettingThenLang) {
  struct Case {
    const char* langId;
    const char* lang;
    LANGID expected;
  };
  const Case cases[] = {
      {"412", "en_US.UTF-8", 0x0412},   {"0x0411", nullptr, 0x0411},
      {nullptr, "ko_KR.UTF-8", 0x0412}, {nullptr, "ja_JP.eucJP", 0x0411},
      {nullptr, "zh_CN.UTF-8", 0x0804}, {nullptr, "zh_TW.Big5", 0x0404},
      {nullptr, "de_DE.UTF-8", 0x0409}, {nullptr, nullptr, 0x0409},
      {"xyz", "ko_KR", 0x0412},         {"", "ja_JP", 0x0411},  // unusable settings
  };
  for (const Case& c : cases) {
    ScopedSetting langId("ZEROD_LANGID", c.langId);
    ScopedSetting lang("LANG", c.lang);
    EXPECT_EQ(GetUserDefaultLangID(), c.expected) << (c.langId ? c.langId : "-");
    EXPECT_EQ(GetSystemDefaultLangID(), c.expected);
  }
  EXPECT_EQ(MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), 0x0412);
}

}  // namespace
