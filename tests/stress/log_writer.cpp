// Appends numbered reports to the log, for the stress tests' writer processes.
// Usage: stress_log_writer TAG COUNT
#include <cstdio>
#include <cstdlib>

#include "diagnostics/LogReport.h"
#include "tests/stress/LogStress.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stress_log_writer TAG COUNT\n");
    return 2;
  }
  const int nCount = atoi(argv[2]);
  for (int i = 0; i < nCount; ++i) WriteStressRecord(argv[1], i);
  return 0;
}
