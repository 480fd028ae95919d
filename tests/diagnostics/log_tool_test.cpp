#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/LogRecord.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the real zerod25od-log program.
ToolRun RunLogTool(const std::string& args) {
  const char* bin = getenv("ZEROD_TEST_BIN");
  const fs::path errFile =
      fs::temp_directory_path() / ("zerod-log-err-" + std::to_string(getpid()));
  const std::string command =
      std::string(bin ? bin : ".") + "/zerod25od-log " + args + " 2>" + errFile.string();
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  fs::remove(errFile);
  return run;
}

class LogToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = fs::temp_directory_path() / ("zerod-logtool-" + std::to_string(getpid()) + ".log");
  }
  void TearDown() override { fs::remove(file); }
  void Write(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
  fs::path file;
};

// A line as the writer makes it.
std::string Line(const std::string& message, const char* level = "LOG") {
  return std::string("[2026/12/15 10:11:12.013][p:0042][t:0043][") + level + "] unit.cpp(7) : " +
         message;
}

TEST_F(LogToolTest, PrintsEveryRecordAsOneLine) {
  Write(EncodeLogRecord(Line("first line")) + EncodeLogRecord(Line("second\nwith break")) +
        EncodeLogRecord(Line("")));
  const ToolRun run = RunLogTool(file.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Line("first line") + "\n" + Line("second\\nwith break") + "\n" + Line("") + "\n");
}

TEST_F(LogToolTest, ErrorNumbersAlsoInHexadecimalWithTheirNames) {
  const std::string cases[][2] = {
      {"LastError(2) : x", "LastError(2 = 0x00000002 ERROR_FILE_NOT_FOUND) : x"},
      {"LastError(581177349) : y", "LastError(581177349 = 0x22A41005) : y"},
      {"LastError(-2147467259) : z", "LastError(-2147467259 = 0x80004005) : z"},
      {"no error number here", "no error number here"},
  };
  std::string bytes, expected;
  for (const auto& c : cases) {
    bytes += EncodeLogRecord(Line(c[0], "ERR"));
    expected += Line(c[1], "ERR") + "\n";
  }
  Write(bytes);
  const ToolRun run = RunLogTool(file.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, expected);
}

TEST_F(LogToolTest, TornLastRecordIsReportedAfterEverythingBeforeIt) {
  const std::string whole = EncodeLogRecord(Line("kept"));
  const std::string torn = EncodeLogRecord(Line("cut short by a crash"));
  Write(whole + torn.substr(0, torn.size() - 5));
  const ToolRun run = RunLogTool(file.string());
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, Line("kept") + "\n");
  EXPECT_NE(run.err.find("torn last record at offset " + std::to_string(whole.size())),
            std::string::npos)
      << run.err;
}

// A record cut short in the middle of the log (a crash, or an older writer) is reported, and
// the records after it are still read.
TEST_F(LogToolTest, DamagedRecordsAnywhereAreReportedAndTheRestIsRead) {
  const std::string first = EncodeLogRecord(Line("first"));
  const std::string cut = EncodeLogRecord(Line("cut in the middle"));
  const std::string second = EncodeLogRecord(Line("second"));
  const std::string third = EncodeLogRecord(Line("third"));
  struct Case {
    const char* what;
    std::string bytes;
    size_t damagedAt;
  };
  const Case cases[] = {
      {"a record cut after its length", first + cut.substr(0, 4) + second + third, first.size()},
      {"a record cut inside its line", first + cut.substr(0, 20) + second + third, first.size()},
      {"bytes of no record", first + std::string(7, '\x01') + second + third, first.size()},
      {"a cut record, then a last record", first + second + cut.substr(0, 40) + third,
       first.size() + second.size()},
  };
  for (const Case& c : cases) {
    Write(c.bytes);
    const ToolRun run = RunLogTool(file.string());
    EXPECT_EQ(run.status, 3) << c.what;
    EXPECT_EQ(run.out, Line("first") + "\n" + Line("second") + "\n" + Line("third") + "\n") << c.what;
    EXPECT_NE(run.err.find("damaged record at offset " + std::to_string(c.damagedAt)),
              std::string::npos)
        << c.what << ": " << run.err;
  }
}

TEST_F(LogToolTest, MissingFileAndBadUsageAreClear) {
  const ToolRun missing = RunLogTool((file.string() + ".none"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  const char* usage[] = {"--bogus", "a b", "-x", "--path=1"};
  for (const char* args : usage) {
    const ToolRun run = RunLogTool(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_EQ(run.err.rfind("zerod25od-log: ", 0), 0u) << args << ": " << run.err;
    EXPECT_NE(run.err.find("Try 'zerod25od-log --help'"), std::string::npos) << run.err;
  }
  const ToolRun help = RunLogTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: zerod25od-log"), std::string::npos);
  const ToolRun version = RunLogTool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zerod25od-log 2.", 0), 0u) << version.out;
}

// The default log missing: where the plug-in writes it and which setting moves it.
TEST_F(LogToolTest, MissingDefaultLogSaysWhereLogsAreWritten) {
  const fs::path empty = fs::temp_directory_path() / ("zerod-logtool-low-" + std::to_string(getpid()));
  const char* old = getenv("ZEROD_LOCALAPPDATALOW");
  const std::string saved = old ? old : "";
  setenv("ZEROD_LOCALAPPDATALOW", empty.c_str(), 1);
  const ToolRun run = RunLogTool("");
  if (old) setenv("ZEROD_LOCALAPPDATALOW", saved.c_str(), 1);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(empty.string() + "/Kestor/VRT/Brennick 2.5/glxak.log"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("ZEROD_LOCALAPPDATALOW"), std::string::npos) << run.err;
}

TEST_F(LogToolTest, DefaultPathIsWhereThePluginWrites) {
  const ToolRun run = RunLogTool("--path");
  EXPECT_EQ(run.status, 0);
  const char* low = getenv("ZEROD_LOCALAPPDATALOW");
  ASSERT_NE(low, nullptr);
  EXPECT_EQ(run.out, std::string(low) + "/Kestor/VRT/Brennick 2.5/glxak.log\n");
}

TEST_F(LogToolTest, ServerEditionsUseAppData) {
  setenv("ZEROD_PRODUCT_TYPE", "3", 1);
  const ToolRun run = RunLogTool("--path");
  unsetenv("ZEROD_PRODUCT_TYPE");
  const char* appdata = getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_EQ(run.out, std::string(appdata) + "/Kestor/VRT/Brennick 2.5/glxak.log\n");
}

}  // namespace
