#include "tests/zerod25od/PluginTest.h"

#include <stdlib.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "config/IniDocument.h"
#include "zerod25od/zerod25od.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace fs = std::filesystem;

namespace {

const char kProductKey[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
const char kUpdaterKey[] = "SOFTWARE\\KESTOR\\VRT\\Patchwell i";

void SetRegistryString(const char* key, const char* name, const std::string& value) {
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

std::string RequiredEnv(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

}  // namespace

// --- Machine ------------------------------------------------------------------------------------

CPluginMachine::CPluginMachine() {
  std::string base = RequiredEnv("ZEROD_TEST_MACHINE");
  if (base.empty()) base = fs::temp_directory_path().string();
  std::string pattern = base + "/plugin-XXXXXX";
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a machine directory in " << base;
  m_strDir = pattern;
  m_strInstallDir = m_strDir + "/Brennick 2.5";
  fs::create_directories(m_strDir + "/registry");
  fs::create_directories(m_strInstallDir);
  m_strJournal = m_strDir + "/brk25tab.journal";
  m_strRecords = m_strDir + "/glxnoti.records";
  setenv("ZEROD_REGISTRY_DIR", (m_strDir + "/registry").c_str(), 1);
  setenv("ZEROD_BRK25TAB_JOURNAL", m_strJournal.c_str(), 1);
  setenv("ZEROD_GLXNOTI_RECORDS", m_strRecords.c_str(), 1);
}

CPluginMachine::~CPluginMachine() {
  unsetenv("ZEROD_BRK25TAB_JOURNAL");
  unsetenv("ZEROD_GLXNOTI_RECORDS");
  std::error_code error;
  fs::remove_all(m_strDir, error);
}

std::string CPluginMachine::ProductDir() { return RequiredEnv("ZEROD_TEST_PRODUCT"); }

void CPluginMachine::InstallEngine(const std::string& productFile) {
  const fs::path link = m_strInstallDir + "/brk25tab.so";
  std::error_code error;
  fs::remove(link, error);
  fs::create_symlink(productFile[0] == '/' ? productFile : ProductDir() + "/" + productFile, link);
}

void CPluginMachine::SetInstallPath(const std::string& value) {
  SetRegistryString(kProductKey, "InstallPath", value);
}

void CPluginMachine::RemoveInstallPath() {
  HKEY hKey = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hKey, nullptr),
            ERROR_SUCCESS);
  RegDeleteValueA(hKey, "InstallPath");
  RegCloseKey(hKey);
}

void CPluginMachine::InstallUpdater() {
  SetRegistryString(kUpdaterKey, "InstallPath", ProductDir());
}

void CPluginMachine::WritePolicy(const std::string& iniText) {
  CIniDocument document;
  document.SetText(iniText.c_str());
  ASSERT_TRUE(document.Save((m_strInstallDir + "/vrtinfo.ui").c_str(), ePolicyFormBinary));
}

std::vector<std::string> CPluginMachine::EngineCalls() const {
  std::vector<std::string> lines;
  std::ifstream journal(m_strJournal);
  for (std::string line; std::getline(journal, line);) lines.push_back(line);
  return lines;
}

std::vector<GlxNotiBlock> CPluginMachine::Notifications() const {
  std::vector<GlxNotiBlock> shown;
  for (const GlxNotiBlock& block : ReadGlxNotiRecords(m_strRecords.c_str())) {
    const uint32_t kind = RecordDword(block, 0);
    if (kind != kGlxNotiDestroyMark && kind != kGlxNotiDestroyWindowMark) shown.push_back(block);
  }
  return shown;
}

int CPluginMachine::NotificationDestroys() const {
  int count = 0;
  for (const GlxNotiBlock& block : ReadGlxNotiRecords(m_strRecords.c_str()))
    if (RecordDword(block, 0) == kGlxNotiDestroyMark) ++count;
  return count;
}

std::string RecordText(const GlxNotiBlock& block, size_t offset) {
  const char* text = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(text, strnlen(text, block.size() - offset));
}

uint32_t RecordDword(const GlxNotiBlock& block, size_t offset) {
  uint32_t value;
  memcpy(&value, block.data() + offset, sizeof(value));
  return value;
}

// --- Fixture ------------------------------------------------------------------------------------

void PluginTest::SetUp() {
  ASSERT_EQ(m_browser.AttachPlugin(NP_GetEntryPoints, NP_Initialize, NP_Shutdown), NPERR_NO_ERROR);
}

void PluginTest::TearDown() {
  m_browser.ShutdownPlugin();
  for (HWND hWnd : m_windows) ZerodDestroyHostWindow(hWnd);
}

void PluginTest::InstallProduct() {
  m_machine.InstallEngine();
  m_machine.SetInstallPath(m_machine.InstallDir());
  m_machine.InstallUpdater();
}

CPluginInstance& PluginTest::EmbedOn(const std::string& url, const std::string& cookie) {
  CPage& page = m_browser.OpenPage(url);
  if (!cookie.empty()) page.SetCookie(cookie);
  CPluginInstance& instance = page.Embed(kMimeType);
  page.DefineFunction("_brk_start_onload", [&instance](CPage&) {
    if (CMainCtrl* pCtrl = Ctrl(instance)) pCtrl->StartBRK();
  });
  return instance;
}

CMainCtrl* PluginTest::Ctrl(CPluginInstance& instance) {
  return static_cast<CMainCtrl*>(instance.Npp()->pdata);
}

HWND PluginTest::NewWindow() {
  HWND hWnd = ZerodCreateHostWindow();
  m_windows.push_back(hWnd);
  return hWnd;
}

// --- Matching
// ---------------------------------------------------------------------------------------

::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& patterns) {
  bool bMatch = lines.size() == patterns.size();
  for (size_t i = 0; bMatch && i < lines.size(); ++i)
    bMatch = fnmatch(patterns[i].c_str(), lines[i].c_str(), 0) == 0;
  if (bMatch) return ::testing::AssertionSuccess();
  std::string text = "\n  lines:";
  for (const std::string& line : lines) text += "\n    " + line;
  text += "\n  expected:";
  for (const std::string& pattern : patterns) text += "\n    " + pattern;
  return ::testing::AssertionFailure() << text;
}

std::string PointerText(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

std::string WindowText(HWND hWnd) {
  char text[32];
  snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(HandleToULong(hWnd)));
  return text;
}

// --- Values
// ---------------------------------------------------------------------------------------

std::string PolicyText(const std::string& allowstop, const std::string& allowed,
                       const std::string& langid) {
  std::string text =
      "[glxcommon]\r\nglxnoti_skinurl=https://skin.example/\r\nfaq_url=https://faq.example/\r\n";
  if (!langid.empty()) text += "langid=" + langid + "\r\n";
  text += "[kesvrt]\r\nallowstop=" + allowstop + "\r\nallowed=" + allowed + "\r\n";
  return text;
}

NPVariant StringValue(const char* text) {
  NPVariant value;
  STRINGZ_TO_NPVARIANT(text, value);
  return value;
}

std::string AnsiToUtf8(const std::string& text) {
  const int nWide =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(nWide), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), nWide);
  const int nBytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(nBytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, utf8.data(), nBytes, nullptr, nullptr);
  return utf8;
}
