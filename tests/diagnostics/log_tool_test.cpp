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

TEST_F(LogToolTest, PrintsEveryRecordAsOneLine) {
  Write(EncodeLogRecord("first line") + EncodeLogRecord("second\nwith break") +
        EncodeLogRecord(""));
  const ToolRun run = RunLogTool(file.string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "first line\nsecond\\nwith break\n\n");
}

TEST_F(LogToolTest, TornLastRecordIsReportedAfterEverythingBeforeIt) {
  const std::string whole = EncodeLogRecord("kept");
  const std::string torn = EncodeLogRecord("cut short by a crash");
  Write(whole + torn.substr(0, torn.size() - 5));
  const ToolRun run = RunLogTool(file.string());
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "kept\n");
  EXPECT_NE(run.err.find("torn last record at offset 8"), std::string::npos) << run.err;
}

TEST_F(LogToolTest, MissingFileAndBadUsageAreClear) {
  const ToolRun missing = RunLogTool((file.string() + ".none"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  EXPECT_EQ(RunLogTool("--bogus").status, 2);
  EXPECT_EQ(RunLogTool("a b").status, 2);
  const ToolRun help = RunLogTool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: zerod25od-log"), std::string::npos);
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
