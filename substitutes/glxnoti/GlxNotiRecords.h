// What the substitute notification library (glxnoti.so and its variant) records, for tests in
// other modules and processes.
//
// Settings (environment, read at each call):
//   ZEROD_GLXNOTI_RECORDS  a file; each "glxnoti_show_a" appends the 824 bytes of the record it
//                          was given, each "glxnoti_destroy" and "glxnoti_destroy_window" an
//                          824-byte block whose first four bytes are kGlxNotiDestroyMark or
//                          kGlxNotiDestroyWindowMark (a record kind never sent).
//   ZEROD_GLXNOTI_RESULT   the answer of "glxnoti_show_a" (decimal; default 1).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

constexpr size_t kGlxNotiRecordSize = 824;
constexpr uint32_t kGlxNotiDestroyMark = 0xD0D0D0D0u;
constexpr uint32_t kGlxNotiDestroyWindowMark = 0xD1D1D1D1u;

using GlxNotiBlock = std::array<unsigned char, kGlxNotiRecordSize>;

// The blocks of a record file in the order they were written; empty when there is none.
inline std::vector<GlxNotiBlock> ReadGlxNotiRecords(const char* path) {
  std::vector<GlxNotiBlock> blocks;
  FILE* file = std::fopen(path, "rb");
  if (!file) return blocks;
  GlxNotiBlock block;
  while (std::fread(block.data(), 1, block.size(), file) == block.size()) blocks.push_back(block);
  std::fclose(file);
  return blocks;
}
