// Eight threads and four processes append to one log file at once: afterwards the file holds
// every record whole, once, and nothing else.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"
#include "tests/stress/LogStress.h"

extern char** environ;

namespace {

constexpr int kThreads = 8;
constexpr int kProcesses = 4;
constexpr int kRecordsEach = 150;  // all of them stay below the log's size limit

std::string PosixPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

pid_t SpawnWriter(const std::string& tag) {
  const std::string program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "stress_log_writer";
  const std::string count = std::to_string(kRecordsEach);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(tag.c_str()),
                  const_cast<char*>(count.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0) << program;
  return pid;
}

TEST(LogStress, ThreadsAndProcessesAppendWholeRecords) {
  // A log folder of this test's own, set before the first report of the process.
  std::string folder = std::string(getenv("ZEROD_TEST_MACHINE")) + "/log-stress.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  setenv("ZEROD_LOCALAPPDATALOW", folder.c_str(), 1);
  char szPath[MAX_PATH];
  GetLogFilePath(szPath);
  const std::string path = PosixPath(szPath);

  std::vector<pid_t> processes;
  for (int i = 0; i < kProcesses; ++i) processes.push_back(SpawnWriter("P" + std::to_string(i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i] {
      const std::string tag = "T" + std::to_string(i);
      for (int n = 0; n < kRecordsEach; ++n) WriteStressRecord(tag.c_str(), n);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (pid_t pid : processes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }

  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const LogDecodeResult decoded = DecodeLogRecords(bytes);
  EXPECT_FALSE(decoded.corrupt);
  EXPECT_EQ(decoded.consumed, bytes.size()) << "a torn record at the end";

  const std::regex line(
      R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\]\[p:\d{4,}\]\[t:\d{4,}\]\[WAR\] )"
      R"(LogStress\.h\(\d+\) : LastError\(\d+\) : stress ([PT]\d) (\d+) ([a-z]*))");
  std::map<std::string, std::vector<int>> seen;  // tag -> how often each number came
  for (const std::string& text : decoded.lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << "damaged record: " << text;
    const int n = std::stoi(match[2]);
    ASSERT_LT(n, kRecordsEach) << text;
    EXPECT_EQ(match[3].length(), n * 37 % 120) << text;
    std::vector<int>& counts = seen[match[1]];
    counts.resize(kRecordsEach);
    ++counts[n];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads + kProcesses));
  for (const auto& [tag, counts] : seen) {
    for (int n = 0; n < kRecordsEach; ++n) EXPECT_EQ(counts[n], 1) << tag << " " << n;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
