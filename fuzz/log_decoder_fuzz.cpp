// The log decoder on arbitrary file bytes: every whole record it returns encodes back to the
// bytes it consumed, and it stops only where the next record is torn or corrupt. The reader's
// scan accounts for every byte it consumed as a whole record or a damaged stretch.
#include <cstdint>
#include <string>

#include "diagnostics/LogRecord.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const LogDecodeResult result = DecodeLogRecords(bytes);
  FUZZ_CHECK(result.consumed <= bytes.size());

  std::string encoded;
  for (const std::string& line : result.lines) {
    FUZZ_CHECK(line.size() <= kLogMaxLineLength);
    encoded += EncodeLogRecord(line);
  }
  FUZZ_CHECK(encoded == bytes.substr(0, result.consumed));

  const size_t rest = bytes.size() - result.consumed;
  if (rest >= 4) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + result.consumed);
    const uint32_t length = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    FUZZ_CHECK(result.corrupt == (length > kLogMaxLineLength));
    if (!result.corrupt) FUZZ_CHECK(rest - 4 < length);
  } else {
    FUZZ_CHECK(!result.corrupt);
  }

  // The reader's scan: whole records and damaged stretches, in order, cover what it consumed.
  const LogScanResult scan = ScanLogRecords(bytes);
  FUZZ_CHECK(scan.consumed <= bytes.size());
  size_t covered = 0;
  for (const std::string& line : scan.lines) {
    FUZZ_CHECK(line.size() <= kLogMaxLineLength);
    FUZZ_CHECK(bytes.find(EncodeLogRecord(line)) != std::string::npos);
    covered += 4 + line.size();
  }
  size_t previousEnd = 0;
  for (const auto& [at, length] : scan.damaged) {
    FUZZ_CHECK(length > 0 && at >= previousEnd && at + length <= scan.consumed);
    previousEnd = at + length;
    covered += length;
  }
  FUZZ_CHECK(covered == scan.consumed);
  return 0;
}
