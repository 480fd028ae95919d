// What every fuzz target shares: its machine, and the check that stops on a wrong result.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// ZEROD_TEST_MACHINE when set, else a fresh folder removed at exit; the settings that point
// into the machine (log folder, registry, Windows directory) are set when missing.
const std::string& FuzzMachine();

// A property that must hold for every input; libFuzzer keeps the input that breaks it.
#define FUZZ_CHECK(cond)                                                       \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                 \
    }                                                                          \
  } while (0)
