#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scoped_setting.h"

namespace {

struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* fname;
  const char* ext;
};

void ExpectSplit(const SplitCase& c) {
  char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath(c.path, drive, dir, fname, ext);
  EXPECT_STREQ(drive, c.drive) << c.path;
  EXPECT_STREQ(dir, c.dir) << c.path;
  EXPECT_STREQ(fname, c.fname) << c.path;
  EXPECT_STREQ(ext, c.ext) << c.path;
}

TEST(SplitPath, MicrosoftRules) {
  const SplitCase cases[] = {
      {"C:\\dir\\sub\\file.txt", "C:", "\\dir\\sub\\", "file", ".txt"},
      {"d:/src/LogReport.cpp", "d:", "/src/", "LogReport", ".cpp"},
      {"..\\mixed/sep\\name.tar.gz", "", "..\\mixed/sep\\", "name.tar", ".gz"},
      {"file", "", "", "file", ""},
      {"file.", "", "", "file", "."},
      {".profile", "", "", "", ".profile"},
      {"a.b\\c", "", "a.b\\", "c", ""},
      {"C:", "C:", "", "", ""},
      {"C:name.ext", "C:", "", "name", ".ext"},
      {"\\\\server\\share\\f.h", "", "\\\\server\\share\\", "f", ".h"},
      {"dir\\", "", "dir\\", "", ""},
      {"", "", "", "", ""},
  };
  for (const SplitCase& c : cases) ExpectSplit(c);
}

TEST(SplitPath, NullPartsAreSkipped) {
  char fname[_MAX_FNAME], ext[_MAX_EXT];
  _splitpath("C:\\x\\brk20_dir.cpp", nullptr, nullptr, fname, ext);
  EXPECT_STREQ(fname, "brk20_dir");
  EXPECT_STREQ(ext, ".cpp");
  char dir[_MAX_DIR];
  _splitpath("C:\\x\\y.z", nullptr, dir, nullptr, nullptr);
  EXPECT_STREQ(dir, "\\x\\");
}

TEST(SplitPath, DoubleByteTrailBackslashIsNoSeparator) {
  ScopedSetting acp("ZEROD_ACP", "932");
  // 表 is 0x95 0x5C: its trail byte is a backslash.
  ExpectSplit({"C:\\dir\\\x95\x5C.txt", "C:", "\\dir\\", "\x95\x5C", ".txt"});
  ExpectSplit({"\x95\x5C\\file", "", "\x95\x5C\\", "file", ""});
  ScopedSetting western("ZEROD_ACP", "1252");
  ExpectSplit({"C:\\dir\\\x95\x5C.txt", "C:", "\\dir\\\x95\\", "", ".txt"});
}

TEST(SplitPath, LongPartsAreCut) {
  const std::string name(300, 'n');
  char fname[_MAX_FNAME];
  char ext[_MAX_EXT];
  _splitpath((name + ".e").c_str(), nullptr, nullptr, fname, ext);
  EXPECT_EQ(std::strlen(fname), static_cast<size_t>(_MAX_FNAME - 1));
  EXPECT_STREQ(ext, ".e");
}

TEST(Vsnprintf, MicrosoftResultAndTerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(_snprintf(buffer, 8, "%s-%d", "ab", 7), 4);  // fits: terminated
  EXPECT_STREQ(buffer, "ab-7");

  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(_snprintf(buffer, 4, "%s", "abcd"), 4);  // exactly count: no terminator
  EXPECT_EQ(std::string(buffer, 5), "abcd#");

  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(_snprintf(buffer, 4, "%d", 123456), -1);  // too long: count bytes, no terminator
  EXPECT_EQ(std::string(buffer, 5), "1234#");

  EXPECT_EQ(_snprintf(nullptr, 0, "%d", 123456), 6);  // size query
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(_snprintf(buffer, 0, "%d", 1), -1);
  EXPECT_EQ(buffer[0], '#');
}

TEST(StringCompare, IgnoresAsciiCase) {
  EXPECT_EQ(_stricmp("Brk25Tab.DLL", "brk25tab.dll"), 0);
  EXPECT_LT(_stricmp("abc", "ABD"), 0);
  EXPECT_GT(_stricmp("abcd", "ABC"), 0);
  EXPECT_LT(_stricmp("a_", "A{"), 0);  // '_' sorts before '{' once both are lower case
  EXPECT_EQ(_strnicmp("SHELL32.dll", "shell32.DLL.bak", 11), 0);
  EXPECT_NE(_strnicmp("SHELL32.dll", "shell32.DLL.bak", 12), 0);
  EXPECT_EQ(_strnicmp("x", "y", 0), 0);
  EXPECT_EQ(_stricmp(nullptr, "a"), _NLSCMPERROR);
  EXPECT_EQ(_strnicmp("a", nullptr, 1), _NLSCMPERROR);
}

}  // namespace
