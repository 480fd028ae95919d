// Registration through the real library's exports, read back with zerod25od-reg; the record
// from version resources with and without a translation entry.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "tests/platform/scoped_setting.h"
#include "tests/zerod25od/PluginTest.h"
#include "zerod25od/zerod25odRegistration.h"

namespace {

typedef HRESULT(WINAPI* RegistrationExport)();

const char kInstallDir[] = "C:\\Program Files\\Kestor\\Brennick 2.5";
const char kPluginKey[] = "Software\\MozillaPlugins\\@kestor.com/vrt/zerod25od";

// What `zerod25od-reg query <hive>\Software\MozillaPlugins /s` shows after registration.
std::string RegisteredKeys(const std::string& hive, const std::string& installDir) {
  const std::string plugin = hive + "\\" + kPluginKey;
  return "\n" + hive + "\\Software\\MozillaPlugins\n\n" +  //
         plugin + "\n" +                                   //
         "    Path    REG_SZ    " + installDir + "\\zerod25od.dll\n" +
         "    XPTPath    REG_SZ    \n"
         "    ProductName    REG_SZ    Paxwell\n"
         "    Vendor    REG_SZ    Kestor, Inc.\n"
         "    Description    REG_SZ    Paxwell\n"
         "    Version    REG_SZ    \n\n" +
         plugin + "\\MimeTypes\n\n" +  //
         plugin + "\\MimeTypes\\application/kestor/vrt/zerod25od\n" +
         "    Description    REG_SZ    \n"
         "    Suffixes    REG_SZ    \n\n" +
         plugin + "\\Suffixes\n" +  //
         "    (Default)    REG_SZ    \n\n";
}

std::string EmptyPluginsKey(const std::string& hive) {
  return "\n" + hive + "\\Software\\MozillaPlugins\n\n";
}

// The libraries stay loaded for the test's process: the string pools they fill live as long as
// the library.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string library = CPluginMachine::ProductDir() + "/zerod25od.dll";
    m_hPlugin = LoadLibraryA(library.c_str());
    ASSERT_NE(m_hPlugin, nullptr) << library;
    m_pRegister = reinterpret_cast<RegistrationExport>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_hPlugin, "DllRegisterServer")));
    m_pUnregister = reinterpret_cast<RegistrationExport>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_hPlugin, "DllUnregisterServer")));
    ASSERT_NE(m_pRegister, nullptr);
    ASSERT_NE(m_pUnregister, nullptr);
  }

  // The tool's output for the hive's "Software\MozillaPlugins" (empty when it has none).
  static std::string Query(const std::string& hive) {
    const std::string command = std::string("'") + ZEROD_REG_TOOL + "' query '" + hive +
                                "\\Software\\MozillaPlugins' /s 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "<no tool>";
    std::string out;
    char buffer[512];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
  }

  static void AddKey(HKEY hRoot, const std::string& key, const char* value) {
    HKEY hKey = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(hRoot, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(hKey, "Mark", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>(strlen(value) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(hKey);
  }

  CPluginMachine m_machine;
  HMODULE m_hPlugin = nullptr;
  RegistrationExport m_pRegister = nullptr;
  RegistrationExport m_pUnregister = nullptr;
};

TEST_F(RegistrationTest, WritesTheKeysBelowBothHivesAndAgainTheSame) {
  m_machine.SetInstallPath(kInstallDir);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(m_pRegister(), S_OK) << round;
    EXPECT_EQ(Query("HKCU"), RegisteredKeys("HKEY_CURRENT_USER", kInstallDir)) << round;
    EXPECT_EQ(Query("HKLM"), RegisteredKeys("HKEY_LOCAL_MACHINE", kInstallDir)) << round;
  }
  // Texts with their terminating zero counted, empty ones included.
  for (HKEY hRoot : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(hRoot, kPluginKey, 0, KEY_READ, &hKey), ERROR_SUCCESS);
    const struct {
      const char* name;
      DWORD bytes;
    } values[] = {{"Path", sizeof(kInstallDir) + strlen("\\zerod25od.dll")},
                  {"XPTPath", 1},
                  {"Vendor", sizeof("Kestor, Inc.")}};
    for (const auto& value : values) {
      DWORD dwType = 0;
      DWORD cbData = 0;
      EXPECT_EQ(RegQueryValueExA(hKey, value.name, nullptr, &dwType, nullptr, &cbData),
                ERROR_SUCCESS);
      EXPECT_EQ(dwType, static_cast<DWORD>(REG_SZ)) << value.name;
      EXPECT_EQ(cbData, value.bytes) << value.name;
    }
    RegCloseKey(hKey);
  }
}

TEST_F(RegistrationTest, WithoutTheInstallPathThePathIsTheLibraryNameAlone) {
  m_machine.RemoveInstallPath();
  EXPECT_EQ(m_pRegister(), S_OK);
  EXPECT_EQ(Query("HKCU"), RegisteredKeys("HKEY_CURRENT_USER", ""));
  EXPECT_EQ(Query("HKLM"), RegisteredKeys("HKEY_LOCAL_MACHINE", ""));
}

TEST_F(RegistrationTest, DeniedMachineHiveKeepsTheUsersKeys) {
  m_machine.SetInstallPath(kInstallDir);
  ScopedSetting deny("ZEROD_REGISTRY_DENY_HKLM_WRITE", "1");
  EXPECT_EQ(m_pRegister(), S_FALSE);
  EXPECT_EQ(Query("HKCU"), RegisteredKeys("HKEY_CURRENT_USER", kInstallDir));
  EXPECT_EQ(Query("HKLM"), "");
}

TEST_F(RegistrationTest, UnregisterRemovesThePluginsKeysOnly) {
  m_machine.SetInstallPath(kInstallDir);
  ASSERT_EQ(m_pRegister(), S_OK);
  for (HKEY hRoot : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    AddKey(hRoot, "Software\\MozillaPlugins\\@other.com/player", "sibling");
    AddKey(hRoot, std::string(kPluginKey) + "\\MimeTypes\\deeper\\deepest", "below");
  }
  const std::string sibling =
      "\\Software\\MozillaPlugins\\@other.com/player\n    Mark    REG_SZ    sibling\n\n";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(m_pUnregister(), S_OK) << round;
    EXPECT_EQ(Query("HKCU"), EmptyPluginsKey("HKEY_CURRENT_USER") + "HKEY_CURRENT_USER" + sibling);
    EXPECT_EQ(Query("HKLM"),
              EmptyPluginsKey("HKEY_LOCAL_MACHINE") + "HKEY_LOCAL_MACHINE" + sibling);
  }
}

TEST_F(RegistrationTest, UnregisterSkipsTheDeniedMachineHive) {
  m_machine.SetInstallPath(kInstallDir);
  ASSERT_EQ(m_pRegister(), S_OK);
  ScopedSetting deny("ZEROD_REGISTRY_DENY_HKLM_WRITE", "1");
  EXPECT_EQ(m_pUnregister(), S_OK);
  EXPECT_EQ(Query("HKCU"), EmptyPluginsKey("HKEY_CURRENT_USER"));
  EXPECT_EQ(Query("HKLM"), RegisteredKeys("HKEY_LOCAL_MACHINE", kInstallDir));
}

TEST(RegistrationInfo, TheTranslationEntryDecidesTheLanguage) {
  CPluginMachine machine;
  const std::string library = CPluginMachine::ProductDir() + "/zerod25od.dll";
  HMODULE hPlugin = LoadLibraryA(library.c_str());
  HMODULE hUntranslated = LoadLibraryA(ZEROD_UNTRANSLATED_MODULE);
  ASSERT_NE(hPlugin, nullptr);
  ASSERT_NE(hUntranslated, nullptr);
  const struct {
    HMODULE hModule;
    const char* user;
    const char* mimeType;
    const char* shortName;
  } cases[] = {
      {hPlugin, "0412", "application/kestor/vrt/zerod25od", "zerod25od"},
      {hUntranslated, "0409", "application/x-english", "x-english"},
      {hUntranslated, "0412", "application/x-korean/kr", "kr"},
      {hUntranslated, "0407", "plain", "plain"},  // no "/": the whole type
      {hUntranslated, "040c", "", ""},            // no block of the user's language
  };
  for (const auto& c : cases) {
    ScopedSetting language("ZEROD_LANGID", c.user);
    RegistrationInfo info;
    memset(&info, 'x', sizeof info);
    EXPECT_EQ(BuildRegistrationInfo(c.hModule, &info), c.shortName[0] ? TRUE : FALSE) << c.user;
    EXPECT_STREQ(info.szMimeType, c.mimeType) << c.user;
    EXPECT_STREQ(info.szShortName, c.shortName) << c.user;
    EXPECT_EQ(std::string(info.szPluginId), std::string("@kestor.com/vrt/") + c.shortName);
    EXPECT_EQ(std::string(info.szXptPath), std::string("\\") + c.shortName + ".xpt");
    EXPECT_STREQ(info.szVersion, "");
  }

  // A module that names no MIME type registers nothing.
  ScopedSetting language("ZEROD_LANGID", "040c");
  EXPECT_EQ(RegisterMozillaPlugin(hUntranslated), S_FALSE);
  EXPECT_EQ(UnregisterMozillaPlugin(hUntranslated), S_FALSE);
  HKEY hKey = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\MozillaPlugins", 0, KEY_READ, &hKey),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistrationInfo, LongPathsAreCutTo259Characters) {
  CPluginMachine machine;
  const std::string installDir = "C:\\" + std::string(250, 'd');
  machine.SetInstallPath(installDir);
  HMODULE hPlugin = LoadLibraryA((CPluginMachine::ProductDir() + "/zerod25od.dll").c_str());
  ASSERT_NE(hPlugin, nullptr);
  RegistrationInfo info;
  EXPECT_TRUE(BuildRegistrationInfo(hPlugin, &info));
  EXPECT_EQ(std::string(info.szPath), (installDir + "\\zerod25od.dll").substr(0, 259));
  EXPECT_EQ(std::string(info.szXptPath), (installDir + "\\zerod25od.xpt").substr(0, 259));
  EXPECT_STREQ(info.szProductName, "Paxwell");
  EXPECT_STREQ(info.szVendor, "Kestor, Inc.");
  EXPECT_STREQ(info.szDescription, "Paxwell");
}

}  // namespace
