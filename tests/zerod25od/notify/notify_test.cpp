// Notifications: the update platform's directory from the registry, the page address, and the
// record that reaches the real (substitute) notification library.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "substitutes/glxnoti/GlxNotiRecords.h"
#include "testing/log/LogCapture.h"
#include "tests/platform/scoped_setting.h"
#include "zerod25od/Notify.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const char kUpdaterKey[] = "SOFTWARE\\KESTOR\\VRT\\Patchwell i";

// Each test has its own registry, drive C: and record file.
class NotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    char szDir[] = "/tmp/zerod-notify-XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    m_dir = szDir;
    std::filesystem::create_directories(m_dir + "/registry");
    std::filesystem::create_directories(m_dir + "/c/Patchwell");
    m_registry =
        std::make_unique<ScopedSetting>("ZEROD_REGISTRY_DIR", (m_dir + "/registry").c_str());
    m_drive = std::make_unique<ScopedSetting>("ZEROD_DRIVE_C", (m_dir + "/c").c_str());
    m_records = std::make_unique<ScopedSetting>("ZEROD_GLXNOTI_RECORDS", RecordFile().c_str());
  }
  void TearDown() override {
    m_records.reset();
    m_drive.reset();
    m_registry.reset();
    std::filesystem::remove_all(m_dir);
  }

  std::string RecordFile() const { return m_dir + "/records.bin"; }

  void SetInstallPath(const std::string& path, DWORD dwType = REG_SZ) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUpdaterKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              &hKey, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExA(hKey, "InstallPath", 0, dwType, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1)),
        ERROR_SUCCESS);
    RegCloseKey(hKey);
  }

  // The update platform at C:\Patchwell with the given notification library.
  void InstallUpdater(const char* library) {
    SetInstallPath("C:\\Patchwell");
    std::filesystem::copy_file(std::string(ZEROD_NOTIFY_DIR) + "/" + library + ".so",
                               m_dir + "/c/Patchwell/glxnoti.so",
                               std::filesystem::copy_options::overwrite_existing);
  }

  static bool NotifyLibraryIsMapped() {
    return GetModuleHandleA("C:\\Patchwell\\glxnoti.dll") != nullptr;
  }

  static NotifyRecord AsRecord(const GlxNotiBlock& block) {
    NotifyRecord record;
    memcpy(&record, block.data(), sizeof record);
    return record;
  }

  static uint32_t Mark(const GlxNotiBlock& block) {
    uint32_t mark;
    memcpy(&mark, block.data(), sizeof mark);
    return mark;
  }

  std::string m_dir;
  std::unique_ptr<ScopedSetting> m_registry;
  std::unique_ptr<ScopedSetting> m_drive;
  std::unique_ptr<ScopedSetting> m_records;
};

bool IsZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

TEST_F(NotifyTest, PageAddressFromTheUpdaterDirectory) {
  const std::string longDir = "C:\\" + std::string(250, 'd');
  const struct {
    std::string dir;
    WORD wLangId;
    std::string url;
  } cases[] = {
      {"C:\\P", 0x0409, "res://C:\\P\\skinmsg.dll/msg_0409.html"},
      {"C:\\P\\", 0x0409, "res://C:\\P\\skinmsg.dll/msg_0409.html"},
      {"D:\\Kestor\\Patchwell i", 0x0412,
       "res://D:\\Kestor\\Patchwell i\\skinmsg.dll/msg_0412.html"},
      {"C", 0xabcd, "res://Cskinmsg.dll/msg_abcd.html"},  // one character: taken as it is
      {longDir, 0x0409, ("res://" + longDir + "\\skinmsg.dll/msg_0409.html").substr(0, 259)},
  };
  for (const auto& c : cases) {
    SetInstallPath(c.dir);
    char szUrl[MAX_PATH];
    memset(szUrl, 'x', sizeof szUrl);
    EXPECT_TRUE(BuildMessagePageUrl(c.wLangId, szUrl)) << c.dir;
    EXPECT_EQ(std::string(szUrl), c.url);
  }
}

TEST_F(NotifyTest, ADoubleByteCharacterEndingInTheBackslashByteIsNoBackslash) {
  ScopedSetting codePage("ZEROD_ACP", "932");
  SetInstallPath("C:\\\x95\x5c");  // "C:\" and a Shift-JIS character whose trail byte is 0x5C
  char szPath[MAX_PATH];
  ASSERT_TRUE(GetUpdaterInstallPath(szPath));
  EXPECT_STREQ(szPath, "C:\\\x95\x5c\\");
}

TEST_F(NotifyTest, NoUpdaterNoAddressNoMessage) {
  char szUrl[MAX_PATH] = "stale";
  EXPECT_FALSE(BuildMessagePageUrl(0x0409, szUrl));
  EXPECT_STREQ(szUrl, "");
  EXPECT_EQ(ShowMessagePage(nullptr, "text", MB_ICONEXCLAMATION, 0x0409), -1);

  SetInstallPath("C:\\Patchwell", REG_BINARY);  // not a text
  EXPECT_FALSE(BuildMessagePageUrl(0x0409, szUrl));
  EXPECT_FALSE(LoadNotifyLibrary());

  SetInstallPath("C:\\Patchwell");  // no library there
  EXPECT_EQ(ShowMessagePage(nullptr, "text", MB_ICONEXCLAMATION, 0x0409), -1);
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_THAT(ReadGlxNotiRecords(RecordFile().c_str()), IsEmpty());
}

TEST_F(NotifyTest, TheMessageReachesTheLibraryAsTheRecord) {
  InstallUpdater("glxnoti");
  HWND hWnd = ZerodCreateHostWindow();
  ShowMessage(hWnd, "[Error: 22A41005] The program was installed incorrectly.", MB_ICONEXCLAMATION,
              0x0412);

  const std::vector<GlxNotiBlock> blocks = ReadGlxNotiRecords(RecordFile().c_str());
  ASSERT_EQ(blocks.size(), 2u);
  const NotifyRecord record = AsRecord(blocks[0]);
  EXPECT_EQ(record.dwKind, 3u);
  EXPECT_EQ(record.dwOwnerWindow, HandleToULong(hWnd));
  EXPECT_STREQ(record.szPageUrl, "res://C:\\Patchwell\\skinmsg.dll/msg_0412.html");
  EXPECT_EQ(record.dwDisplayMode, 1u);
  EXPECT_STREQ(record.szText, "[Error: 22A41005] The program was installed incorrectly.");
  EXPECT_EQ(record.dwStyle, 0x30u);
  // Everything else is zero, also behind the texts' terminators.
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  EXPECT_TRUE(IsZero(bytes + 8 + strlen(record.szPageUrl), 276 - 8 - strlen(record.szPageUrl)));
  EXPECT_TRUE(IsZero(bytes + 280, 4));
  EXPECT_TRUE(IsZero(bytes + 284 + strlen(record.szText), 804 - 284 - strlen(record.szText)));
  EXPECT_TRUE(IsZero(bytes + 808, 16));
  // Shown modally: destroyed right after, and the library let go.
  EXPECT_EQ(Mark(blocks[1]), kGlxNotiDestroyMark);
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_FALSE(NotifyLibraryIsMapped());
  ZerodDestroyHostWindow(hWnd);
}

TEST_F(NotifyTest, LongTextsAreCutToWholeCharacters) {
  InstallUpdater("glxnoti");
  EXPECT_EQ(ShowMessagePage(nullptr, std::string(300, 'a').c_str(), MB_OK, 0x0409), 1);
  {
    ScopedSetting codePage("ZEROD_ACP", "949");
    std::string korean;
    for (int i = 0; i < 130; ++i) korean += "\xb0\xa1";  // 260 bytes of double-byte characters
    EXPECT_EQ(ShowMessagePage(nullptr, korean.c_str(), MB_OK, 0x0412), 1);
  }
  const std::vector<GlxNotiBlock> blocks = ReadGlxNotiRecords(RecordFile().c_str());
  ASSERT_EQ(blocks.size(), 4u);
  const NotifyRecord ascii = AsRecord(blocks[0]);
  EXPECT_EQ(std::string(ascii.szText), std::string(259, 'a'));
  EXPECT_EQ(ascii.szText[259], '\0');
  const NotifyRecord korean = AsRecord(blocks[2]);
  EXPECT_EQ(strlen(korean.szText), 258u);  // 129 characters; the 130th does not fit whole
}

TEST_F(NotifyTest, ALibraryWithoutOneExportIsRefusedAndFreed) {
  InstallUpdater("glxnoti_nodestroywindow");
  EXPECT_FALSE(LoadNotifyLibrary());
  EXPECT_EQ(ShowMessagePage(nullptr, "text", MB_ICONEXCLAMATION, 0x0409), -1);
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_FALSE(NotifyLibraryIsMapped());
  EXPECT_THAT(ReadGlxNotiRecords(RecordFile().c_str()), IsEmpty());

  // The complete library works afterwards: nothing stale was kept.
  InstallUpdater("glxnoti");
  EXPECT_EQ(ShowMessagePage(nullptr, "text", MB_ICONEXCLAMATION, 0x0409), 1);
}

TEST_F(NotifyTest, EachMessageLoadsAndFreesTheLibrary) {
  InstallUpdater("glxnoti");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ShowMessagePage(nullptr, "again", MB_OK, 0x0409), 1);
    EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
    EXPECT_FALSE(NotifyLibraryIsMapped());
  }
  const std::vector<GlxNotiBlock> blocks = ReadGlxNotiRecords(RecordFile().c_str());
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(Mark(blocks[1]), kGlxNotiDestroyMark);
  EXPECT_EQ(Mark(blocks[3]), kGlxNotiDestroyMark);
  EXPECT_STREQ(AsRecord(blocks[2]).szText, "again");
}

TEST_F(NotifyTest, LoadsAreCounted) {
  InstallUpdater("glxnoti");
  EXPECT_TRUE(LoadNotifyLibrary());
  EXPECT_TRUE(LoadNotifyLibrary());
  EXPECT_EQ(GetNotifyLibraryRefCount(), 2);
  UnloadNotifyLibrary();
  EXPECT_EQ(GetNotifyLibraryRefCount(), 1);
  EXPECT_TRUE(NotifyLibraryIsMapped());
  UnloadNotifyLibrary();
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_FALSE(NotifyLibraryIsMapped());

  CLogCapture log;
  UnloadNotifyLibrary();  // one too many
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_THAT(log.Messages("ASS"), ElementsAre("library.m_nRefCount > 0"));
}

TEST_F(NotifyTest, LoadsAndUnloadsFromManyThreadsKeepTheCount) {
  InstallUpdater("glxnoti");
  ASSERT_TRUE(LoadNotifyLibrary());  // held by this thread throughout
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int n = 0; n < 500; ++n) {
        if (LoadNotifyLibrary()) UnloadNotifyLibrary();
        GetNotifyLibraryRefCount();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(GetNotifyLibraryRefCount(), 1);
  EXPECT_TRUE(NotifyLibraryIsMapped());
  UnloadNotifyLibrary();
  EXPECT_EQ(GetNotifyLibraryRefCount(), 0);
  EXPECT_FALSE(NotifyLibraryIsMapped());
}

TEST_F(NotifyTest, TheModalShowAnswersWhatTheLibraryAnswers) {
  InstallUpdater("glxnoti");
  ScopedSetting answer("ZEROD_GLXNOTI_RESULT", "7");
  NotifyRecord record;
  memset(&record, 0, sizeof record);
  record.dwKind = kNotifyRecordKind;
  strcpy(record.szText, "modal");
  EXPECT_EQ(ShowNotifyModal(&record), 7);
  EXPECT_EQ(record.dwDisplayMode, 1u);
  const std::vector<GlxNotiBlock> blocks = ReadGlxNotiRecords(RecordFile().c_str());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(memcmp(blocks[0].data(), &record, sizeof record), 0);

  CLogCapture log;
  EXPECT_EQ(ShowNotifyModal(nullptr), -1);
  EXPECT_THAT(log.Messages("ASS"), ElementsAre("pRecord != NULL"));
}

}  // namespace
