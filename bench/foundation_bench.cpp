// CString against std::string: copies (shared buffer and interlocked count against a deep copy)
// and appends (pooled buffers against the standard allocator).
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/KesString.h"

namespace {

void BM_CStringCopy(benchmark::State& state) {
  const CString str('x', static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CString copy(str);
    benchmark::DoNotOptimize(copy.GetString());
  }
}
BENCHMARK(BM_CStringCopy)->Arg(16)->Arg(200)->Arg(4096);

void BM_StdStringCopy(benchmark::State& state) {
  const std::string str(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy(str);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StdStringCopy)->Arg(16)->Arg(200)->Arg(4096);

// A copy that is then changed: the copy on write pays for the private buffer.
void BM_CStringCopyAndChange(benchmark::State& state) {
  const CString str('x', static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CString copy(str);
    copy.SetAt(0, 'y');
    benchmark::DoNotOptimize(copy.GetString());
  }
}
BENCHMARK(BM_CStringCopyAndChange)->Arg(16)->Arg(200)->Arg(4096);

void BM_StdStringCopyAndChange(benchmark::State& state) {
  const std::string str(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy(str);
    copy[0] = 'y';
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StdStringCopyAndChange)->Arg(16)->Arg(200)->Arg(4096);

// Builds a text of range(0) pieces of 8 bytes.
void BM_CStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    CString str;
    for (int64_t i = 0; i < state.range(0); ++i) str += "abcdefgh";
    benchmark::DoNotOptimize(str.GetString());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 8);
}
BENCHMARK(BM_CStringAppend)->Arg(4)->Arg(64)->Arg(1024);

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string str;
    for (int64_t i = 0; i < state.range(0); ++i) str += "abcdefgh";
    benchmark::DoNotOptimize(str.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 8);
}
BENCHMARK(BM_StdStringAppend)->Arg(4)->Arg(64)->Arg(1024);

void BM_CStringAppendChar(benchmark::State& state) {
  for (auto _ : state) {
    CString str;
    for (int64_t i = 0; i < state.range(0); ++i) str += 'c';
    benchmark::DoNotOptimize(str.GetString());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CStringAppendChar)->Arg(32)->Arg(4096);

void BM_StdStringAppendChar(benchmark::State& state) {
  for (auto _ : state) {
    std::string str;
    for (int64_t i = 0; i < state.range(0); ++i) str += 'c';
    benchmark::DoNotOptimize(str.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringAppendChar)->Arg(32)->Arg(4096);

// Concatenation into a new string: a + b.
void BM_CStringConcat(benchmark::State& state) {
  const CString a('a', static_cast<int>(state.range(0))), b("suffix");
  for (auto _ : state) {
    CString c = a + b;
    benchmark::DoNotOptimize(c.GetString());
  }
}
BENCHMARK(BM_CStringConcat)->Arg(16)->Arg(200)->Arg(4096);

void BM_StdStringConcat(benchmark::State& state) {
  const std::string a(static_cast<size_t>(state.range(0)), 'a'), b("suffix");
  for (auto _ : state) {
    std::string c = a + b;
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_StdStringConcat)->Arg(16)->Arg(200)->Arg(4096);

}  // namespace
