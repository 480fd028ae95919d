#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "diagnostics/brk20_dir.h"
#include "diagnostics/LogReport.h"
#include "testing/log/LogCapture.h"

namespace fs = std::filesystem;

namespace {

OSVERSIONINFOEXA Version(DWORD major, BYTE productType, DWORD platform = VER_PLATFORM_WIN32_NT) {
  OSVERSIONINFOEXA os = {};
  os.dwOSVersionInfoSize = sizeof(os);
  os.dwMajorVersion = major;
  os.dwPlatformId = platform;
  os.wProductType = productType;
  return os;
}

std::string Choose(const OSVERSIONINFOEXA& os) {
  char dir[MAX_PATH];
  ChooseLogDirectory(os, dir);
  return dir;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

TEST(LogDirectory, WorkstationSixUsesTheLowKnownFolder) {
  ScopedEnv low("ZEROD_LOCALAPPDATALOW", "/tmp/low");
  ScopedEnv appdata("APPDATA", "/tmp/roaming");
  EXPECT_EQ(Choose(Version(6, VER_NT_WORKSTATION)), "/tmp/low\\Kestor\\VRT\\Brennick 2.5");
  EXPECT_EQ(Choose(Version(10, VER_NT_WORKSTATION)), "/tmp/low\\Kestor\\VRT\\Brennick 2.5");
}

TEST(LogDirectory, OtherSystemsUseAppData) {
  ScopedEnv low("ZEROD_LOCALAPPDATALOW", "/tmp/low");
  ScopedEnv appdata("APPDATA", "/tmp/roaming");
  const std::string expected = "/tmp/roaming\\Kestor\\VRT\\Brennick 2.5";
  EXPECT_EQ(Choose(Version(6, VER_NT_SERVER)), expected);
  EXPECT_EQ(Choose(Version(5, VER_NT_WORKSTATION)), expected);
  EXPECT_EQ(Choose(Version(6, 0)), expected);  // basic structure: product type 0
  EXPECT_EQ(Choose(Version(6, VER_NT_WORKSTATION, VER_PLATFORM_WIN32_WINDOWS)), expected);
}

TEST(LogDirectory, WithoutTheFolderOrAppDataTheWindowsDirectoryItself) {
  ScopedEnv windows("ZEROD_WINDOWS_DIR", "/tmp/windows");
  ScopedEnv low("ZEROD_LOCALAPPDATALOW", "");
  ScopedEnv appdata("APPDATA", nullptr);
  EXPECT_EQ(Choose(Version(6, VER_NT_WORKSTATION)), "/tmp/windows");
  EXPECT_EQ(Choose(Version(6, VER_NT_SERVER)), "/tmp/windows");
}

TEST(LogDirectory, SuffixIsAppendedOnlyAsFarAsItFits) {
  const std::string longRoot = "/tmp/" + std::string(250, 'r');
  ScopedEnv appdata("APPDATA", longRoot.c_str());
  const std::string dir = Choose(Version(6, VER_NT_SERVER));
  EXPECT_EQ(dir.size(), static_cast<size_t>(MAX_PATH - 1));
  EXPECT_EQ(dir.substr(0, longRoot.size()), longRoot);
}

TEST(LogDirectory, PreparedDirectoryCarriesTheLowIntegrityLabel) {
  // The test machine is a workstation of version 6.1: the sink makes the known-folder path
  // with the label that lets a low-integrity browser process append.
  const fs::path low = fs::temp_directory_path() / ("zerod-low-" + std::to_string(getpid()));
  fs::remove_all(low);
  fs::create_directories(low);
  ScopedEnv setting("ZEROD_LOCALAPPDATALOW", low.c_str());
  CLogFileSink sink;
  sink.Prepare();
  const fs::path dir = low / "Kestor" / "VRT" / "Brennick 2.5";
  EXPECT_EQ(std::string(sink.GetPath()), low.string() + "\\Kestor\\VRT\\Brennick 2.5\\glxak.log");
  ASSERT_TRUE(fs::is_directory(dir));
  char label[64] = {};
  const ssize_t n = getxattr(dir.c_str(), "user.zerod.label", label, sizeof(label) - 1);
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "no extended attributes on this file system";
  EXPECT_STREQ(label, "S:(ML;;NW;;;LW)");
  sink.Output("first record");
  EXPECT_EQ(CLogCapture::ReadAll((dir / "glxak.log").string()),
            std::vector<std::string>{"first record"});
  fs::remove_all(low);
}

class DirectoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("zerod-dir-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(DirectoryTreeTest, CreatesEveryMissingParentEvenWithATrailingBackslash) {
  ScopedEnv drive("ZEROD_DRIVE_C", root.c_str());
  ASSERT_TRUE(CreateDirectoryTree("C:\\a\\b\\c\\"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
}

TEST_F(DirectoryTreeTest, ExistingDirectorySucceedsWithLastErrorZero) {
  const std::string path = root.string() + "\\x";
  ASSERT_TRUE(CreateDirectoryTree(path.c_str()));
  SetLastError(77);
  EXPECT_TRUE(CreateDirectoryTree(path.c_str()));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(DirectoryTreeTest, PathWithoutBackslashThatCannotBeMadeGivesTheFirstError) {
  const std::string path = root.string() + "/missing/leaf";
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryTree(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(DirectoryTreeTest, DoubleByteTrailBackslashIsNotASeparator) {
  // Code page 932: 0x95 0x5C is one character whose trail byte is a backslash, so the
  // missing parent of a\<0x95 0x5C>b is a, and the new directory is one level below it.
  ScopedEnv acp("ZEROD_ACP", "932");
  const std::string path = root.string() + "\\a\\\x95\\b";
  ASSERT_TRUE(CreateDirectoryTree(path.c_str()));
  ASSERT_TRUE(fs::is_directory(root / "a"));
  int entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "a")) {
    ++entries;
    EXPECT_TRUE(entry.is_directory());
    EXPECT_TRUE(fs::is_empty(entry.path()));
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
