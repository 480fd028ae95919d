// zerod25od-doctor run as a real process on a machine of the test's own: an empty machine, a
// complete installation, and one whose policy file was written with another key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/IniDocument.h"
#include "diagnostics/LogReport.h"

namespace fs = std::filesystem;

namespace {

struct DoctorRun {
  int status = -1;
  std::string out;
};

DoctorRun Doctor(const std::string& args) {
  const char* bin = getenv("ZEROD_TEST_BIN");
  const std::string command = std::string(bin ? bin : ".") + "/zerod25od-doctor " + args + " 2>&1";
  DoctorRun run;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void SetText(HKEY hRoot, const char* key, const char* name, const std::string& value) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(hRoot, key, 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    m_machine = fs::path(getenv("ZEROD_TEST_MACHINE")) / name;
    fs::remove_all(m_machine);
    for (const char* dir : {"registry", "LocalLow", "install"}) fs::create_directories(m_machine / dir);
    setenv("ZEROD_REGISTRY_DIR", (m_machine / "registry").c_str(), 1);
    setenv("ZEROD_LOCALAPPDATALOW", (m_machine / "LocalLow").c_str(), 1);
    // The browsers' manifest folders of this machine.
    setenv("HOME", (m_machine / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  // zerod25od-host --install BROWSER, the real one.
  static void InstallHost(const char* browser) {
    const std::string command = std::string(getenv("ZEROD_TEST_PRODUCT")) +
                                "/zerod25od-host --install " + browser + " >/dev/null";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  // The product installed: InstallPath, the libraries, a policy file, the registration, a log.
  void Install(const char* policyKey = nullptr) {
    const fs::path install = m_machine / "install";
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kestor\\VRT\\Brennick 2.5", "InstallPath", install.string());
    std::ofstream(install / "brk25tab.so") << "engine";
    std::ofstream(install / "zerod25od.so") << "plug-in";
    CIniDocument doc;
    if (policyKey) doc.SetKey(policyKey);
    doc.SetText(
        "[glxcommon]\nlangid=412\nglxnoti_skinurl=https://skin.example/\nfaq_url=https://faq.example/\n"
        "[kesvrt]\nallowstop=1\nallowed=bank.example\n");
    ASSERT_EQ(doc.Save((install / "vrtinfo.ui").c_str(), ePolicyFormBinary), 1);
    SetText(HKEY_CURRENT_USER, "Software\\MozillaPlugins\\@kestor.com/vrt/zerod25od", "Path",
            (install.string() + "\\zerod25od.dll"));
    char log[MAX_PATH];
    GetLogFilePath(log);
    fs::create_directories(fs::path(std::string(log)).parent_path());
    std::string host = log;
    for (char& c : host)
      if (c == '\\') c = '/';
    fs::create_directories(fs::path(host).parent_path());
    CLogFileSink(log).Output("[2026/12/15 10:11:12.013][p:0042][t:0043][LOG] unit.cpp(7) : StartBRK.");
    InstallHost("chromium");
    InstallHost("firefox");
  }

  fs::path m_machine;
};

TEST_F(DoctorTest, AnEmptyMachineNamesWhatIsMissingAndWhatToDo) {
  const DoctorRun run = Doctor("");
  EXPECT_EQ(run.status, 1) << run.out;
  for (const char* expected :
       {"error    install path: HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5 has no InstallPath",
        "-> zerod25od-reg add", "error    Mozilla registration: no Software\\MozillaPlugins",
        "warning  log: ", "does not exist: nothing has been logged yet",
        "warning  native messaging (Chromium): ", "-> zerod25od-host --install chromium",
        "warning  native messaging (Firefox): ", "-> zerod25od-host --install firefox",
        "2 error(s), 3 warning(s)"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

TEST_F(DoctorTest, ACompleteInstallationIsOkWithItsPolicyAndLog) {
  Install();
  const DoctorRun run = Doctor("");
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string install = (m_machine / "install").string();
  for (const std::string& expected :
       {"ok       registry store: " + (m_machine / "registry").string() + " (ZEROD_REGISTRY_DIR)",
        "ok       install path: " + install, "ok       engine library: " + install + "/brk25tab.so",
        "ok       policy file: " + install + "/vrtinfo.ui decodes with the product's key",
        std::string("         | glxcommon.langid=0x0412"), std::string("         | kesvrt.allowed=bank.example"),
        "ok       Mozilla registration: HKCU: " + install + "/zerod25od.dll",
        "ok       native messaging (Chromium): " + (m_machine / "home").string() +
            "/.config/chromium/NativeMessagingHosts/com.kestor.zerod25od.json, host ",
        "ok       native messaging (Firefox): " + (m_machine / "home").string() +
            "/.mozilla/native-messaging-hosts/com.kestor.zerod25od.json, host ",
        std::string("ok       log: "), std::string("         | [2026/12/15 10:11:12.013]"),
        std::string("0 error(s), 0 warning(s)")})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;

  const DoctorRun json = Doctor("--json");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.rfind("{\"checks\": [", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"check\": \"policy file\", \"status\": \"ok\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"glxcommon.langid=0x0412\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"errors\": 0, \"warnings\": 0}"), std::string::npos) << json.out;
}

TEST_F(DoctorTest, APolicyOfAnotherKeyAndAMissingEngineAreErrors) {
  Install("0therKey!#%ab");
  fs::remove(m_machine / "install" / "brk25tab.so");
  const DoctorRun run = Doctor("");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("error    engine library: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("is refused with the product's key"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("0therKey"), std::string::npos);
  EXPECT_EQ(Doctor("--bogus").status, 2);
  EXPECT_EQ(Doctor("--version").out.rfind("zerod25od-doctor 2.", 0), 0u);
}

// Manifests that another installer, a hand or an old version left: each named with what to do.
TEST_F(DoctorTest, NativeMessagingManifestsThatDoNotFitAreNamed) {
  Install();
  const fs::path chromium =
      m_machine / "home/.config/chromium/NativeMessagingHosts/com.kestor.zerod25od.json";
  const fs::path firefox = m_machine / "home/.mozilla/native-messaging-hosts/com.kestor.zerod25od.json";
  std::string good;
  {
    std::ifstream in(chromium);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string origin = "\"chrome-extension://cdceamgeeihpddngpiajidoaghmoihic/\"";
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    std::string manifest;
    std::string status;
    std::string expected;
  } cases[] = {
      {"{not json", "error", "is not a JSON object"},
      {replaced("com.kestor.zerod25od", "com.other.host"), "error", "names the host \"com.other.host\""},
      {replaced("\"stdio\"", "\"pipe\""), "error", "type is \"pipe\", not stdio"},
      {replaced("\"path\": \"", "\"path\": \"/nowhere"), "error", "is missing or not executable"},
      {replaced("\"path\": \"", "\"path\": \"relative"), "error", "is not an absolute path"},
      {replaced(origin, "\"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/\""), "error",
       "allowed_origins does not name the zerod25od extension"},
      {replaced(origin, origin + ", \"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/\""),
       "warning", "other extensions may start the host too: chrome-extension://aaaa"},
  };
  for (const auto& c : cases) {
    std::ofstream(chromium, std::ios::trunc) << c.manifest;
    const DoctorRun run = Doctor("");
    const std::string line = c.status + std::string(8 - c.status.size(), ' ') +
                             " native messaging (Chromium): " + chromium.string();
    const size_t at = run.out.find(line);
    ASSERT_NE(at, std::string::npos) << c.manifest << "\n" << run.out;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.manifest << "\n" << run.out;
    // The next line says what to do.
    const size_t next = run.out.find('\n', at) + 1;
    const std::string action = run.out.substr(next, run.out.find('\n', next) - next);
    EXPECT_EQ(action.rfind("         -> ", 0), 0u) << run.out;
    EXPECT_NE(action.find("zerod25od-host --install chromium"), std::string::npos) << action;
    EXPECT_EQ(run.status, c.status == "error" ? 1 : 0) << run.out;
    EXPECT_NE(run.out.find("ok       native messaging (Firefox)"), std::string::npos) << run.out;
  }
  // Firefox's list is allowed_extensions.
  std::ofstream(chromium, std::ios::trunc) << good;
  std::string text;
  {
    std::ifstream in(firefox);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = text.find("zerod25od@kestor");
  ASSERT_NE(at, std::string::npos) << text;
  std::ofstream(firefox, std::ios::trunc) << text.replace(at, 16, "other@example");
  const DoctorRun run = Doctor("--json");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\"check\": \"native messaging (Firefox)\", \"status\": \"error\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("allowed_extensions does not name the zerod25od extension (zerod25od@kestor)"),
            std::string::npos)
      << run.out;
}

}  // namespace
