// zerod25od-doctor run as a real process on a machine of the test's own: an empty machine, a
// complete installation, and one whose policy file was written with another key.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  }

  fs::path m_machine;
};

TEST_F(DoctorTest, AnEmptyMachineNamesWhatIsMissingAndWhatToDo) {
  const DoctorRun run = Doctor("");
  EXPECT_EQ(run.status, 1) << run.out;
  for (const char* expected :
       {"error    install path: HKLM\\SOFTWARE\\Kestor\\VRT\\Brennick 2.5 has no InstallPath",
        "-> zerod25od-reg add", "error    Mozilla registration: no Software\\MozillaPlugins",
        "warning  log: ", "does not exist: nothing has been logged yet", "2 error(s)"})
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

}  // namespace
