#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "tests/platform/file_fixtures.h"

using zerod_test::ScratchDir;
using zerod_test::WriteText;

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The label recorded on a directory, "" for none.
std::string LabelOf(const std::string& path) {
  char value[256];
  const ssize_t length = getxattr(path.c_str(), "user.zerod.label", value, sizeof value);
  return length > 0 ? std::string(value, static_cast<size_t>(length)) : std::string();
}

// Security attributes carrying a label, built the way the log directory's are.
class LabelAttributes {
 public:
  explicit LabelAttributes(const char* text) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    m_bReady = ConvertStringSecurityDescriptorToSecurityDescriptorA(text, SDDL_REVISION_1,
                                                                    &m_pConverted, nullptr) &&
               GetSecurityDescriptorSacl(m_pConverted, &present, &sacl, &defaulted) && present &&
               InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorSacl(&m_descriptor, TRUE, sacl, FALSE);
    m_attributes.nLength = 12;
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
  }
  ~LabelAttributes() { LocalFree(m_pConverted); }

  bool Ready() const { return m_bReady; }
  SECURITY_ATTRIBUTES* Get() { return &m_attributes; }

 private:
  PSECURITY_DESCRIPTOR m_pConverted = nullptr;
  SECURITY_DESCRIPTOR m_descriptor = {};
  SECURITY_ATTRIBUTES m_attributes = {};
  bool m_bReady = false;
};

TEST(SHCreateDirectoryEx, CreatesTheWholeChain) {
  ScratchDir dir;
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, dir.WinPath("a\\b\\c\\").c_str(), nullptr),
            ERROR_SUCCESS);
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/c")));
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, dir.WinPath("a\\b\\d").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(IsDirectory(dir.Path("a/b/d")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  setenv("ZEROD_DRIVE_Q", dir.Root().c_str(), 1);
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, "Q:\\drive\\x", nullptr), ERROR_SUCCESS);
  unsetenv("ZEROD_DRIVE_Q");
  EXPECT_TRUE(IsDirectory(dir.Path("drive/x")));
}

TEST(SHCreateDirectoryEx, FailuresGiveWindowsResults) {
  ScratchDir dir;
  WriteText(dir.Path("file"), "x");
  mkdir(dir.Path("made").c_str(), 0755);
  struct Case {
    std::string path;
    int result;
  } cases[] = {
      {dir.WinPath("made"), ERROR_ALREADY_EXISTS},
      {dir.WinPath("made\\"), ERROR_ALREADY_EXISTS},
      {dir.WinPath("file"), ERROR_FILE_EXISTS},
      {dir.WinPath("file\\below"), ERROR_PATH_NOT_FOUND},
      {"relative\\dir", ERROR_BAD_PATHNAME},
      {"C:relative", ERROR_BAD_PATHNAME},
      {"", ERROR_BAD_PATHNAME},
      {dir.WinPath(std::string(MAX_PATH, 'n')), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, c.path.c_str(), nullptr), c.result) << c.path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result)) << c.path;
  }
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_FALSE(IsDirectory(dir.Path("relative")));
}

TEST(SHCreateDirectoryEx, RecordsTheLowLabelOnEveryNewDirectory) {
  ScratchDir dir;
  mkdir(dir.Path("existing").c_str(), 0755);
  LabelAttributes low("S:(ML;;NW;;;LW)");
  ASSERT_TRUE(low.Ready());
  EXPECT_EQ(SHCreateDirectoryExA(nullptr, dir.WinPath("existing\\Kestor\\VRT").c_str(), low.Get()),
            ERROR_SUCCESS);
  EXPECT_EQ(LabelOf(dir.Path("existing/Kestor")), "S:(ML;;NW;;;LW)");
  EXPECT_EQ(LabelOf(dir.Path("existing/Kestor/VRT")), "S:(ML;;NW;;;LW)");
  EXPECT_EQ(LabelOf(dir.Path("existing")), "");  // it was there before

  EXPECT_EQ(SHCreateDirectoryExA(nullptr, dir.WinPath("plain\\dir").c_str(), nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(LabelOf(dir.Path("plain")), "");
  EXPECT_EQ(LabelOf(dir.Path("plain/dir")), "");
}

TEST(CreateDirectory, RecordsLabelsInTheirStringForm) {
  struct Case {
    const char* given;
    const char* recorded;
  } cases[] = {
      {"S:(ML;;NW;;;LW)", "S:(ML;;NW;;;LW)"},
      {"S:(ML;OICI;NWNR;;;ME)", "S:(ML;OICI;NWNR;;;ME)"},
      {"S:(ML;;0x1;;;S-1-16-12288)", "S:(ML;;NW;;;HI)"},
      {"S:P(ML;;NX;;;S-1-16-4660)", "S:(ML;;NX;;;S-1-16-4660)"},
      {"S:(ML;;NW;;;LW)(ML;;NR;;;SI)", "S:(ML;;NW;;;LW)(ML;;NR;;;SI)"},
  };
  ScratchDir dir;
  int n = 0;
  for (const Case& c : cases) {
    LabelAttributes label(c.given);
    ASSERT_TRUE(label.Ready()) << c.given;
    const std::string name = "d" + std::to_string(n++);
    ASSERT_TRUE(CreateDirectoryA(dir.WinPath(name).c_str(), label.Get())) << c.given;
    EXPECT_EQ(LabelOf(dir.Path(name)), c.recorded) << c.given;
  }
}

TEST(CreateDirectory, RefusesAMalformedDescriptorAndCreatesNothing) {
  ScratchDir dir;
  LabelAttributes label("S:(ML;;NW;;;LW)");
  ASSERT_TRUE(label.Ready());
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(label.Get()->lpSecurityDescriptor);
  descriptor->Sacl->AclSize = 4;  // shorter than its header
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(dir.WinPath("bad").c_str(), label.Get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
  descriptor->Revision = 7;
  EXPECT_FALSE(CreateDirectoryA(dir.WinPath("bad").c_str(), label.Get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  EXPECT_FALSE(IsDirectory(dir.Path("bad")));
}

}  // namespace
