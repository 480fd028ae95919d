// The numbered reports that the log stress test's threads and processes append.
#pragma once

#include <string>

#include "diagnostics/LogReport.h"

// One report "stress TAG N " followed by a filler whose length depends on N, so that records
// of many sizes meet in the file.
inline void WriteStressRecord(const char* pszTag, int n) {
  const std::string filler(static_cast<size_t>(n * 37 % 120), static_cast<char>('a' + n % 26));
  LOG_WARNING("stress %s %d %s", pszTag, n, filler.c_str());
}
