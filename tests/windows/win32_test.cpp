// The product's code on the real Win32 paths: registry settings, files and their share modes,
// events and threads, and the log in its per-user directory.
#include <windows.h>

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/PolicyKey.h"
#include "diagnostics/LogReport.h"
#include "foundation/KesFile.h"
#include "testing/log/LogCapture.h"
#include "tests/windows/WinTestPaths.h"
#include "zerod25od/Notify.h"

namespace {

const char kBrennickKey[] = "SOFTWARE\\Kestor\\VRT\\Brennick 2.5";
const char kPatchwellKey[] = "SOFTWARE\\KESTOR\\VRT\\Patchwell i";

// Sets (or with null, deletes) a string value below HKEY_LOCAL_MACHINE for one test.
class CMachineValue {
 public:
  CMachineValue(const char* key, const char* name, const char* value) : m_key(key), m_name(name) {
    HKEY hKey = NULL;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &hKey,
                              NULL),
              ERROR_SUCCESS);
    if (value != nullptr)
      EXPECT_EQ(RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                               static_cast<DWORD>(strlen(value) + 1)),
                ERROR_SUCCESS);
    else
      RegDeleteValueA(hKey, name);
    RegCloseKey(hKey);
  }
  ~CMachineValue() {
    HKEY hKey = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_ALL_ACCESS, &hKey) ==
        ERROR_SUCCESS) {
      RegDeleteValueA(hKey, m_name.c_str());
      RegCloseKey(hKey);
    }
  }
  CMachineValue(const CMachineValue&) = delete;
  CMachineValue& operator=(const CMachineValue&) = delete;

 private:
  std::string m_key;
  std::string m_name;
};

TEST(Win32Registry, PolicyKeyComesFromTheMachineHiveOrTheProduct) {
  {
    CMachineValue value(kBrennickKey, POLICY_KEY_REG_VALUE, "installation key");
    EXPECT_STREQ(GetPolicyKey(), "installation key");
  }
  const CString strProductKey = GetPolicyKey();  // the value is gone again
  EXPECT_FALSE(strProductKey.IsEmpty());
  EXPECT_STRNE(strProductKey, "installation key");
  CMachineValue empty(kBrennickKey, POLICY_KEY_REG_VALUE, "");
  EXPECT_STREQ(GetPolicyKey(), strProductKey);
}

TEST(Win32Registry, UpdaterDirectoryGetsItsBackslash) {
  struct Case {
    const char* stored;  // null: no value
    BOOL bFound;
    const char* path;
  } cases[] = {
      {"C:\\Patchwell", TRUE, "C:\\Patchwell\\"},
      {"C:\\Patchwell\\", TRUE, "C:\\Patchwell\\"},
      {"C", TRUE, "C"},
      {nullptr, FALSE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "(none)");
    CMachineValue value(kPatchwellKey, "InstallPath", c.stored);
    char szPath[MAX_PATH] = "untouched";
    EXPECT_EQ(GetUpdaterInstallPath(szPath), c.bFound);
    if (c.bFound) {
      EXPECT_STREQ(szPath, c.path);
    }
  }
}

// Opens through CKesFile; the cause of the failure, or -1 when it opened.
int OpenCause(CKesFile& file, const std::string& path, UINT nFlags) {
  CKesFileException error;
  return file.Open(path.c_str(), nFlags, &error) ? -1 : error.m_cause;
}

TEST(Win32Files, ShareModesHoldBetweenHandles) {
  win_test::CScratchDir scratch;
  const std::string path = scratch.File("shared.bin");
  {
    CKesFile create;
    ASSERT_EQ(OpenCause(create, path, CKesFile::modeCreate | CKesFile::modeWrite), -1);
    create.Write("abc", 3);
  }
  const UINT read = CKesFile::modeRead | CKesFile::typeBinary;
  const UINT write = CKesFile::modeWrite | CKesFile::modeNoTruncate | CKesFile::typeBinary;
  struct Case {
    const char* name;
    UINT first;
    UINT second;
    int cause;  // -1: both open
  } cases[] = {
      {"deny none, then a writer", read | CKesFile::shareDenyNone, write | CKesFile::shareDenyNone,
       -1},
      {"deny write, then a reader", read | CKesFile::shareDenyWrite,
       read | CKesFile::shareDenyNone, -1},
      {"deny write, then a writer", read | CKesFile::shareDenyWrite,
       write | CKesFile::shareDenyNone, CKesFileException::sharingViolation},
      {"deny read, then a reader", write | CKesFile::shareDenyRead,
       read | CKesFile::shareDenyNone, CKesFileException::sharingViolation},
      {"exclusive, then a reader", read | CKesFile::shareExclusive,
       read | CKesFile::shareDenyNone, CKesFileException::sharingViolation},
      {"a writer, then deny write", write | CKesFile::shareDenyNone,
       read | CKesFile::shareDenyWrite, CKesFileException::sharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKesFile first, second;
    ASSERT_EQ(OpenCause(first, path, c.first), -1);
    EXPECT_EQ(OpenCause(second, path, c.second), c.cause);
  }
  CKesFile missing;
  EXPECT_EQ(OpenCause(missing, scratch.File("missing.bin"), read),
            CKesFileException::fileNotFound);
}

TEST(Win32Files, ReadsWritesAndSeeksThroughTheSystem) {
  win_test::CScratchDir scratch;
  const std::string path = scratch.File("data.bin");
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  {
    CKesFile file;
    ASSERT_EQ(OpenCause(file, path, CKesFile::modeCreate | CKesFile::modeReadWrite), -1);
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    EXPECT_EQ(file.GetLength(), bytes.size());
    EXPECT_EQ(file.Seek(-10, CKesFile::end), bytes.size() - 10);
    char tail[16] = {};
    EXPECT_EQ(file.Read(tail, sizeof(tail)), 10u);
    EXPECT_EQ(std::string(tail, 10), bytes.substr(bytes.size() - 10));
  }
  EXPECT_EQ(win_test::ReadBytes(path), bytes);
}

TEST(Win32Sync, EventsReleaseWaitingThreads) {
  HANDLE hManual = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE hAuto = CreateEventA(NULL, FALSE, FALSE, NULL);
  ASSERT_NE(hManual, nullptr);
  ASSERT_NE(hAuto, nullptr);
  EXPECT_EQ(WaitForSingleObject(hManual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A manual-reset event releases every waiter and stays set.
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(hManual, INFINITE) == WAIT_OBJECT_0) ++released;
    });
  EXPECT_TRUE(SetEvent(hManual));
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(WaitForSingleObject(hManual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(ResetEvent(hManual));
  EXPECT_EQ(WaitForSingleObject(hManual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // An automatic one lets exactly one wait through per SetEvent.
  EXPECT_TRUE(SetEvent(hAuto));
  EXPECT_EQ(WaitForSingleObject(hAuto, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(hAuto, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(hManual);
  CloseHandle(hAuto);
}

TEST(Win32Log, ReportsGoToTheLowIntegrityFolderOfTheUser) {
  PWSTR pszLow = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, 0, NULL, &pszLow), S_OK);
  char szLow[MAX_PATH] = {};
  WideCharToMultiByte(CP_ACP, 0, pszLow, -1, szLow, MAX_PATH, NULL, NULL);
  CoTaskMemFree(pszLow);
  const std::string expected = std::string(szLow) + "\\Kestor\\VRT\\Brennick 2.5\\glxak.log";
  EXPECT_STREQ(GetLogSink()->GetPath(), expected.c_str());

  CLogCapture capture;
  SetLastError(ERROR_ACCESS_DENIED);
  LOG_ERROR("%s", "written on Windows");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_NE(GetFileAttributesA(expected.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].find("[ERR]"), std::string::npos) << capture.Lines()[0];
  EXPECT_NE(capture.Lines()[0].find("LastError(5)"), std::string::npos) << capture.Lines()[0];
  EXPECT_TRUE(capture.HasMessage("written on Windows"));
}

TEST(Win32Log, ThreadsAppendWholeRecords) {
  CLogCapture capture;
  const int kThreads = 4, kReports = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kReports; ++i) LOG_EVENT("thread %d report %d", t, i);
    });
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> messages = capture.Messages();
  EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kReports));
  const std::set<std::string> distinct(messages.begin(), messages.end());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kReports; ++i)
      EXPECT_EQ(distinct.count("thread " + std::to_string(t) + " report " + std::to_string(i)), 1u);
}

}  // namespace
