// The log file's record format: a 4-byte little-endian length, then the scrambled line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Starting key of the record scrambling (each record starts from it).
constexpr uint16_t kLogScrambleKey = 0xC1A5;
// Longest line a writer produces (the line buffer less its terminator).
constexpr uint32_t kLogMaxLineLength = 2047;

void ScrambleLogBytes(const uint8_t* plain, uint8_t* scrambled, size_t count);
void UnscrambleLogBytes(const uint8_t* scrambled, uint8_t* plain, size_t count);

// The whole records at the start of `bytes`. `consumed` receives the offset after the last
// whole record; anything beyond it is a record still being written or torn by a crash.
// A length above kLogMaxLineLength is corrupt: decoding stops there.
struct LogDecodeResult {
  std::vector<std::string> lines;
  size_t consumed = 0;
  bool corrupt = false;
};
LogDecodeResult DecodeLogRecords(std::string_view bytes);

// The records of a log as the reader sees them: every whole record whose line has the shape
// the writer gives it ("[YYYY/MM/DD HH:MM:SS.mmm][p:..."), and every damaged stretch between
// them (a cut record, bytes of no record) as offset and length. `consumed` is the offset after
// the last whole record or damaged stretch; what follows it is the start of a record not yet
// complete (being written, or torn by a crash at the end of the file).
struct LogScanResult {
  std::vector<std::string> lines;
  std::vector<std::pair<size_t, size_t>> damaged;
  size_t consumed = 0;
};
LogScanResult ScanLogRecords(std::string_view bytes);

// One record's bytes for a line.
std::string EncodeLogRecord(std::string_view line);
