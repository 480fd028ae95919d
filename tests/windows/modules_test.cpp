// The product's modules through the system's loader: the plug-in library and its exports, the
// engine and notification libraries beside it, and the plug-in's string tables by language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "brk20etcs/brk20_tablibrary.h"
#include "brk20etcs/brk20_resource.h"
#include "npapi/npfunctions.h"
#include "resources/resource.h"
#include "substitutes/brk25tab/Brk25TabJournal.h"
#include "substitutes/glxnoti/GlxNotiRecords.h"
#include "testing/log/LogCapture.h"
#include "tests/windows/WinTestPaths.h"
#include "zerod25od/Notify.h"

namespace {

using win_test::ProductDir;

std::string InProduct(const char* name) { return ProductDir() + "\\" + name; }

TEST(Win32Modules, PluginLibraryExportsTheEntryPointsByName) {
  HMODULE hPlugin = LoadLibraryA(InProduct("zerod25od.dll").c_str());
  ASSERT_NE(hPlugin, nullptr) << GetLastError();
  for (const char* name : {"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown"})
    EXPECT_NE(GetProcAddress(hPlugin, name), nullptr) << name;
  EXPECT_EQ(GetProcAddress(hPlugin, "DllMain"), nullptr);

  auto pfnGetEntryPoints = reinterpret_cast<NP_GetEntryPointsFunc>(
      reinterpret_cast<void (*)()>(GetProcAddress(hPlugin, "NP_GetEntryPoints")));
  NPPluginFuncs funcs;
  memset(&funcs, 0, sizeof(funcs));
  funcs.size = sizeof(funcs);
  EXPECT_EQ(pfnGetEntryPoints(&funcs), NPERR_NO_ERROR);
  EXPECT_NE(funcs.newp, nullptr);
  EXPECT_NE(funcs.getvalue, nullptr);
  EXPECT_EQ(pfnGetEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_TRUE(FreeLibrary(hPlugin));
}

TEST(Win32Modules, EngineLibraryLoadsAndHandsOutItsObject) {
  CBrk20TabLibrary library;
  ASSERT_TRUE(library.Load(InProduct("brk25tab.dll").c_str()));
  EXPECT_TRUE(library.IsLoaded());
  ASSERT_NE(library.Brk25Tab_GetObject, nullptr);
  EXPECT_NE(library.Brk25Tab_SkipVerify, nullptr);
  EXPECT_NE(library.Brk25Tab_GetRefCount, nullptr);
  EXPECT_EQ(library.GetModule(), GetModuleHandleA(InProduct("brk25tab.dll").c_str()));

  CBrk25Tab* pEngine = library.Brk25Tab_GetObject();
  ASSERT_NE(pEngine, nullptr);
  pEngine->SetProtectLevel(2);
  EXPECT_EQ(pEngine->Release(), 0);

  auto pfnReadJournal = reinterpret_cast<PFN_Brk25TabTest_ReadJournal>(
      reinterpret_cast<void (*)()>(GetProcAddress(library.GetModule(), "Brk25TabTest_ReadJournal")));
  ASSERT_NE(pfnReadJournal, nullptr);
  char journal[4096] = {};
  pfnReadJournal(journal, sizeof(journal));
  EXPECT_NE(strstr(journal, "Brk25Tab_GetObject #1\n"), nullptr) << journal;
  EXPECT_NE(strstr(journal, "#1 SetProtectLevel 2\n"), nullptr) << journal;
  EXPECT_NE(strstr(journal, "#1 Release"), nullptr) << journal;
}

TEST(Win32Modules, EngineLoadFailuresAreReported) {
  struct Case {
    std::string path;
    DWORD dwError;  // the last error the load leaves
    bool bReported;  // a missing library is the caller's to report
  } cases[] = {
      {InProduct("brk25tab_noobject.dll"), ERROR_PROC_NOT_FOUND, true},
      {InProduct("missing.dll"), ERROR_MOD_NOT_FOUND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CLogCapture capture;
    CBrk20TabLibrary library;
    EXPECT_FALSE(library.Load(c.path.c_str()));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(GetLastError(), c.dwError);
    EXPECT_EQ(!capture.Lines().empty(), c.bReported);
  }
}

class Win32Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    m_strRecords = m_scratch.File("records.bin");
    _putenv_s("ZEROD_GLXNOTI_RECORDS", m_strRecords.c_str());
  }
  void TearDown() override {
    _putenv_s("ZEROD_GLXNOTI_RECORDS", "");
    SetUpdaterDir(nullptr);
  }
  static void SetUpdaterDir(const char* dir) {
    HKEY hKey = NULL;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\KESTOR\\VRT\\Patchwell i", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &hKey, NULL),
              ERROR_SUCCESS);
    if (dir != nullptr)
      RegSetValueExA(hKey, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir),
                     static_cast<DWORD>(strlen(dir) + 1));
    else
      RegDeleteValueA(hKey, "InstallPath");
    RegCloseKey(hKey);
  }

  win_test::CScratchDir m_scratch;
  std::string m_strRecords;
};

TEST_F(Win32Notify, MessagePageReachesTheNotificationLibrary) {
  SetUpdaterDir(ProductDir().c_str());
  EXPECT_EQ(ShowMessagePage(reinterpret_cast<HWND>(0x1234), "no engine", MB_ICONEXCLAMATION,
                            0x0412),
            1);
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  const std::vector<GlxNotiBlock> blocks = ReadGlxNotiRecords(m_strRecords.c_str());
  ASSERT_EQ(blocks.size(), 2u);  // the record, then the library's destroy
  NotifyRecord record;
  memcpy(&record, blocks[0].data(), sizeof(record));
  EXPECT_EQ(record.dwKind, kNotifyRecordKind);
  EXPECT_EQ(record.dwOwnerWindow, 0x1234u);
  EXPECT_EQ(std::string(record.szPageUrl),
            "res://" + ProductDir() + "\\skinmsg.dll/msg_0412.html");
  EXPECT_STREQ(record.szText, "no engine");
  EXPECT_EQ(record.dwStyle, static_cast<DWORD>(MB_ICONEXCLAMATION));
  uint32_t mark = 0;
  memcpy(&mark, blocks[1].data(), sizeof(mark));
  EXPECT_EQ(mark, kGlxNotiDestroyMark);
}

TEST_F(Win32Notify, LibraryWithoutAnExportOrWithoutUpdaterIsRefused) {
  EXPECT_FALSE(LoadNotifyLibrary());  // no updater directory
  // The variant lacking "glxnoti_destroy_window", as the updater's glxnoti.dll.
  ASSERT_TRUE(CopyFileA(InProduct("glxnoti_nodestroywindow.dll").c_str(),
                        m_scratch.File("glxnoti.dll").c_str(), FALSE));
  SetUpdaterDir(m_scratch.Path().c_str());
  CLogCapture capture;
  EXPECT_FALSE(LoadNotifyLibrary());
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_EQ(ShowMessagePage(NULL, "text", MB_OK, 0x0409), -1);
  EXPECT_TRUE(ReadGlxNotiRecords(m_strRecords.c_str()).empty());
}

// The string in the ANSI code page, as LoadStringLang converts it.
std::string Ansi(const wchar_t* text) {
  char buffer[1024] = {};
  WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer) - 1, NULL, NULL);
  return buffer;
}

TEST(Win32Resources, StringTablesByLanguageWithFallback) {
  HMODULE hPlugin = LoadLibraryA(InProduct("zerod25od.dll").c_str());
  ASSERT_NE(hPlugin, nullptr);
  const std::string english = "[Error: %08X] The program was installed incorrectly. Please restart it.";
  const std::string korean =
      Ansi(L"[Error: %08X] 프로그램이 올바르게 설치되지 않았습니다. 프로그램을 다시 실행하십시오.");
  ASSERT_NE(korean, english);
  const LANGID wUser = GetUserDefaultLangID();
  const std::string user = PRIMARYLANGID(wUser) == LANG_KOREAN ? korean : english;
  struct Case {
    UINT uID;
    WORD wLanguage;
    std::string text;  // empty: none
  } cases[] = {
      {IDS_INSTALL_ERROR, 0x0409, english},
      {IDS_INSTALL_ERROR, 0x0412, korean},
      {IDS_INSTALL_ERROR, 0x0407, user},  // no German table: the user's language
      {IDS_INSTALL_ERROR, BRK20_LANG_USER_DEFAULT, user},
      {IDS_PRODUCT_TITLE, 0x0412, "Paxwell Anti-KeyLogger SP"},
      {IDS_PRODUCT_SHORT_NAME, 0x0409, "zerod25od"},
      {2, 0x0409, ""},    // a gap in the table
      {200, 0x0409, ""},  // a block the module lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uID) + " in " + std::to_string(c.wLanguage));
    CString strText("before");
    const int nLength = LoadStringLang(hPlugin, c.uID, c.wLanguage, strText);
    if (c.text.empty()) {
      EXPECT_EQ(nLength, 0);
      EXPECT_STREQ(strText, "before");
    } else {
      EXPECT_EQ(nLength, static_cast<int>(c.text.size()));
      EXPECT_EQ(std::string(static_cast<LPCSTR>(strText)), c.text);
    }
  }
  FreeLibrary(hPlugin);
}

}  // namespace
