// Log appends against a plain open-append-close loop writing the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/BenchFigure.h"
#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"

namespace fs = std::filesystem;

namespace {

const std::string kLine =
    "[2026/12/15 10:00:00.000][p:1234][t:0001][ASS] zerod25odMainCtrl.cpp(420) : LastError(0) : "
    "m_pBrk25Tab != NULL";

std::string BenchFile(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("zerod-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return (dir / name).string();
}

// The plain loop: open, append, close; emptied past the limit by its own count of bytes, which
// only a single writer can keep.
bool PlainAppend(const std::string& path, const std::string& record, size_t& size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  bool bDone = true;
  if (size > 512000) {
    bDone = ftruncate(fd, 0) == 0;
    size = 0;
  }
  bDone &= write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  size += record.size();
  close(fd);
  return bDone;
}

// The least an append can do that sees other processes' records before the size rule: the
// plain loop with the file's size read (fstat) at every record.
bool SizeCheckedAppend(const std::string& path, const std::string& record) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  struct stat info;
  bool bDone = fstat(fd, &info) == 0;
  if (bDone && info.st_size > 512000) bDone = ftruncate(fd, 0) == 0;
  bDone &= write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(fd);
  return bDone;
}

void BM_LogFileSinkAppend(benchmark::State& state) {
  const std::string path = BenchFile("sink.log");
  fs::remove(path);
  CLogFileSink sink(path.c_str());
  for (auto _ : state) sink.Output(kLine.c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFileSinkAppend)->MinTime(1.0);

void BM_PlainOpenAppendClose(benchmark::State& state) {
  const std::string path = BenchFile("plain.log");
  fs::remove(path);
  const std::string record = EncodeLogRecord(kLine);
  size_t size = 0;
  for (auto _ : state) {
    if (!PlainAppend(path, record, size)) {
      state.SkipWithError("append failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainOpenAppendClose)->MinTime(1.0);

// Keeps each benchmark's rate for the ratio printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

// Log appends and the plain loop taking turns, for the summary table; then the size-checked C
// loop against the plain one, the bound for any log that keeps its size rule across processes.
void PrintLogFigure() {
  const std::string sinkPath = BenchFile("sink-figure.log");
  const std::string plainPath = BenchFile("plain-figure.log");
  const std::string checkedPath = BenchFile("checked-figure.log");
  fs::remove(sinkPath);
  fs::remove(plainPath);
  fs::remove(checkedPath);
  CLogFileSink sink(sinkPath.c_str());
  const std::string record = EncodeLogRecord(kLine);
  size_t size = 0;
  bool bFailed = false;
  const CPairTiming timing =
      TimeInTurns([&] { sink.Output(kLine.c_str()); },
                  [&] { bFailed |= !PlainAppend(plainPath, record, size); }, 500, 20);
  if (bFailed) return;
  PrintFigure("log appends (open, append, close a record)",
              FormatRate(1 / timing.dOurs, "records/s"),
              "plain loop " + FormatRate(1 / timing.dReference, "records/s"),
              timing.dReference / timing.dOurs, ">= 0.9");
  const CPairTiming bound =
      TimeInTurns([&] { bFailed |= !SizeCheckedAppend(checkedPath, record); },
                  [&] { bFailed |= !PlainAppend(plainPath, record, size); }, 500, 20);
  if (bFailed) return;
  PrintFigure("bound: C loop reading the size at each append",
              FormatRate(1 / bound.dOurs, "records/s"),
              "plain loop " + FormatRate(1 / bound.dReference, "records/s"),
              bound.dReference / bound.dOurs, "(the most any size check allows)");
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_LogFileSinkAppend/min_time:1.000"];
  const double plain = reporter.rates["BM_PlainOpenAppendClose/min_time:1.000"];
  if (ours > 0 && plain > 0)
    printf("log appends/s %.0f, plain open-append-close/s %.0f, log-append ratio %.2f\n", ours,
           plain, ours / plain);
  PrintLogFigure();
  fs::remove_all(fs::temp_directory_path() / ("zerod-bench-" + std::to_string(getpid())));
  benchmark::Shutdown();
  return 0;
}
