#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"
#include "testing/log/LogCapture.h"

namespace fs = std::filesystem;

namespace {

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("zerod-log-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "glxak.log").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Bytes() const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Lines() const { return DecodeLogRecords(Bytes()).lines; }

  fs::path dir;
  std::string path;
};

TEST_F(LogFileTest, RecordIsLengthThenScrambledLineAndRepeatsForTheSameLine) {
  CLogFileSink sink(path.c_str());
  const std::string line = "[2010/03/07 14:05:09.042][p:1234][t:0456][ASS] unit.src(85) : x";
  sink.Output(line.c_str());
  sink.Output(line.c_str());
  const std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 2 * (4 + line.size()));
  const auto n =
      static_cast<uint32_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8);
  EXPECT_EQ(n, line.size());
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_NE(bytes.substr(4, line.size()), line);  // not plain text
  EXPECT_EQ(bytes.substr(0, 4 + line.size()), bytes.substr(4 + line.size()));
  EXPECT_EQ(bytes.substr(0, 4 + line.size()), EncodeLogRecord(line));
  EXPECT_EQ(Lines(), (std::vector<std::string>{line, line}));
}

TEST_F(LogFileTest, ScramblingFollowsTheType1Rule) {
  // Independent computation of c = p ^ (r >> 8); r = (c + r) * 52845 + 22719.
  const std::string plain = "abc\x80\xff";
  uint16_t r = kLogScrambleKey;
  std::string expected;
  for (unsigned char p : plain) {
    const unsigned char c = p ^ (r >> 8);
    expected += static_cast<char>(c);
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  std::string scrambled(plain.size(), '\0');
  ScrambleLogBytes(reinterpret_cast<const uint8_t*>(plain.data()),
                   reinterpret_cast<uint8_t*>(scrambled.data()), plain.size());
  EXPECT_EQ(scrambled, expected);
}

TEST_F(LogFileTest, LogAboveTheLimitIsEmptiedBeforeTheNextRecord) {
  struct Case {
    size_t existing;
    bool emptied;
  };
  for (const Case c : {Case{512001, true}, Case{512000, false}}) {
    { std::ofstream(path, std::ios::binary) << std::string(c.existing, 'z'); }
    CLogFileSink(path.c_str()).Output("next");
    const std::string bytes = Bytes();
    EXPECT_EQ(bytes.size(), (c.emptied ? 0 : c.existing) + 8) << c.existing;
    EXPECT_EQ(bytes.substr(bytes.size() - 8), EncodeLogRecord("next"));
  }
}

TEST_F(LogFileTest, UnopenableLogDropsTheLineQuietly) {
  CLogFileSink sink((dir / "missing-dir" / "glxak.log").string().c_str());
  SetLastError(1234);
  sink.Output("lost");
  EXPECT_FALSE(fs::exists(dir / "missing-dir"));
}

// A write cut short (here by the file size limit of the writing process) leaves no partial
// record: the file is cut back to its size before the append, and later records read whole.
TEST_F(LogFileTest, ShortWriteLeavesNoPartialRecord) {
  CLogFileSink(path.c_str()).Output("before");
  const std::string before = Bytes();
  for (const rlim_t room : {rlim_t{0}, rlim_t{2}, rlim_t{4}, rlim_t{9}}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {before.size() + room, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      CLogFileSink(path.c_str()).Output("a record that does not fit in the room left");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Bytes(), before) << "room " << room;
  }
  CLogFileSink(path.c_str()).Output("after");
  const LogDecodeResult result = DecodeLogRecords(Bytes());
  EXPECT_FALSE(result.corrupt);
  EXPECT_EQ(result.consumed, Bytes().size());
  EXPECT_EQ(result.lines, (std::vector<std::string>{"before", "after"}));
}

void AppendMany(CLogFileSink& sink, const std::string& who, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string line = who + " record " + std::to_string(i) + " " + std::string(i % 97, '#');
    sink.Output(line.c_str());
  }
}

TEST_F(LogFileTest, ThreadsAndProcessesAppendWholeRecords) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CLogFileSink sink(path.c_str());
      AppendMany(sink, "process" + std::to_string(p), kRecords);
      _exit(0);
    }
    children.push_back(pid);
  }
  CLogFileSink sink(path.c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sink, t] { AppendMany(sink, "thread" + std::to_string(t), kRecords); });
  for (std::thread& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const LogDecodeResult result = DecodeLogRecords(Bytes());
  EXPECT_FALSE(result.corrupt);
  EXPECT_EQ(result.consumed, Bytes().size());
  std::map<std::string, int> next;  // each writer's records arrive whole and in order
  for (const std::string& line : result.lines) {
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string who = line.substr(0, space);
    const int i = next[who]++;
    EXPECT_EQ(line, who + " record " + std::to_string(i) + " " + std::string(i % 97, '#'));
  }
  EXPECT_EQ(next.size(), static_cast<size_t>(kProcesses + kThreads));
  for (const auto& [who, count] : next) EXPECT_EQ(count, kRecords) << who;
}

// Writers that all find the log past the limit empty it once between them: a second emptying
// would take records that came after the first. The test holds the log's lock while the
// writers start, so that they all find the log full and wait for the lock together.
TEST_F(LogFileTest, FullLogIsEmptiedOnceByWritersThatAllFindItFull) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  constexpr int kRecords = 40;  // all of them together stay far below the limit
  { std::ofstream(path, std::ios::binary) << std::string(512001, 'z'); }
  HANDLE hLock = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(hLock, INVALID_HANDLE_VALUE);
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(kLogLockOffset & 0xFFFFFFFF);
  ov.OffsetHigh = static_cast<DWORD>(kLogLockOffset >> 32);
  ASSERT_TRUE(LockFileEx(hLock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov));

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CLogFileSink sink(path.c_str());
      AppendMany(sink, "process" + std::to_string(p), kRecords);
      _exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CLogFileSink sink(path.c_str());  // one sink each: no lock of the process between them
      AppendMany(sink, "thread" + std::to_string(t), kRecords);
    });
  }
  // Time for the writers to find the log full; any of them that comes later finds it emptied.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Bytes().size(), 512001u);  // nobody appended to the full log
  UnlockFileEx(hLock, 0, 1, 0, &ov);
  CloseHandle(hLock);
  for (std::thread& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string bytes = Bytes();
  const LogDecodeResult result = DecodeLogRecords(bytes);
  EXPECT_FALSE(result.corrupt);  // no filler left
  EXPECT_EQ(result.consumed, bytes.size());
  std::map<std::string, int> count;
  for (const std::string& line : result.lines) ++count[line.substr(0, line.find(' '))];
  EXPECT_EQ(count.size(), static_cast<size_t>(kProcesses + kThreads));
  for (const auto& [who, n] : count) EXPECT_EQ(n, kRecords) << who;
}

TEST(LogReports, AssertionsAndLevelReportsReachTheRealLog) {
  CLogCapture capture;
  const int* pMissing = nullptr;
  SetLastError(ERROR_ACCESS_DENIED);
  LOG_ASSERT(pMissing != nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // left as found
  LOG_ASSERT(pMissing == nullptr);                                     // holds: nothing written
  LOG_WARNING("AllowStop is %d", 0);
  LOG_EVENT("StartBRK.");
  LOG_ERROR("CBrk20Ctx::Init() AuthInfo failed.");

  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[ASS] log_file_test.cpp("), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(") : LastError(5) : pMissing != nullptr"), std::string::npos);
  EXPECT_EQ(capture.Messages("WAR"), std::vector<std::string>{"AllowStop is 0"});
  EXPECT_EQ(lines[2].find("LastError("), std::string::npos);
  EXPECT_EQ(capture.Messages("LOG"), std::vector<std::string>{"StartBRK."});
  EXPECT_EQ(capture.Messages("ERR"),
            std::vector<std::string>{"CBrk20Ctx::Init() AuthInfo failed."});
}

TEST(LogReports, FirstUseFromManyThreadsMakesOneSink) {
  std::vector<CLogFileSink*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetLogSink(); });
  for (std::thread& thread : threads) thread.join();
  for (CLogFileSink* sink : seen) EXPECT_EQ(sink, seen[0]);
  EXPECT_NE(std::string(seen[0]->GetPath()).find("glxak.log"), std::string::npos);
}

}  // namespace
