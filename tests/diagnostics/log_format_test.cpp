#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "diagnostics/LogReport.h"

namespace {

class CCapturingSink : public CLogSink {
 public:
  void Output(const char* line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

struct LevelCase {
  int level;
  const char* tag;
  bool longFormat;
};

class LogLineTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LogLineTest, TagAndFormatFollowTheLevel) {
  const LevelCase& c = GetParam();
  CCapturingSink sink;
  CLogReport().Set(&sink, c.level, "C:\\work\\unit.src", 85, 5).Write("pCreateDataStruct != NULL");
  ASSERT_EQ(sink.lines.size(), 1u);
  const std::string prefix = R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\]\[p:\d{4,}\]\[t:\d{4,}\])";
  const std::string expected = prefix + "\\[" + c.tag + "\\] unit\\.src\\(85\\) : " +
                               (c.longFormat ? "LastError\\(5\\) : " : "") +
                               "pCreateDataStruct != NULL";
  EXPECT_TRUE(std::regex_match(sink.lines[0], std::regex(expected))) << sink.lines[0];
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLineTest,
                         ::testing::Values(LevelCase{0, "LOG", false}, LevelCase{1, "WAR", true},
                                           LevelCase{2, "ASS", true}, LevelCase{3, "ERR", true},
                                           LevelCase{7, "NON", true}, LevelCase{-1, "NON", true}));

std::string LineFor(const char* sourcePath, int line, DWORD lastError, const char* message) {
  CCapturingSink sink;
  CLogReport().Set(&sink, eLogLevelAssertion, sourcePath, line, lastError).Write("%s", message);
  return sink.lines.empty() ? std::string() : sink.lines[0];
}

TEST(LogLine, SourcePathKeepsBaseNameAndExtensionOnly) {
  EXPECT_NE(LineFor("C:\\work\\unit.src", 12, 0, "m").find("] unit.src(12) : "), std::string::npos);
  EXPECT_NE(LineFor("C:\\work\\Makefile", 3, 0, "m").find("] Makefile(3) : "), std::string::npos);
  EXPECT_NE(LineFor("/src/a.b/c.cpp", 7, 0, "m").find("] c.cpp(7) : "), std::string::npos);
  // A path longer than the record's buffer is cut, never overrun.
  const std::string longPath = "C:\\" + std::string(400, 'd') + "\\x.cpp";
  EXPECT_FALSE(LineFor(longPath.c_str(), 1, 0, "m").empty());
}

TEST(LogLine, LastErrorIsPrintedSigned) {
  EXPECT_NE(LineFor("u.c", 1, 0xFFFFFFFE, "m").find("LastError(-2) : m"), std::string::npos);
}

TEST(LogLine, MessageOf1023BytesIsWholeAnd1024IsTooLong) {
  const std::string fits(1023, 'a');
  const std::string tooLong(1024, 'b');
  const std::string line = LineFor("u.c", 1, 0, fits.c_str());
  EXPECT_EQ(line.substr(line.size() - 1026), " : " + fits);
  const std::string cut = LineFor("u.c", 1, 0, tooLong.c_str());
  EXPECT_EQ(cut.substr(cut.size() - 19), " : too long message");
}

TEST(LogLine, NullFormatWritesNothing) {
  CCapturingSink sink;
  CLogReport().Set(&sink, eLogLevelError, "u.c", 1, 0).Write(nullptr);
  EXPECT_TRUE(sink.lines.empty());
}

TEST(LogLine, PageTextIsNeverAFormat) {
  CCapturingSink sink;
  CLogReport().Set(&sink, eLogLevelWarning, "u.c", 1, 0).Write("%s", "%s%n%x");
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].substr(sink.lines[0].size() - 6), "%s%n%x");
}

}  // namespace
