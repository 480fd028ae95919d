#include "diagnostics/LogRecord.h"

namespace {

constexpr uint16_t kMultiplier = 52845;
constexpr uint16_t kIncrement = 22719;

// Unsigned arithmetic: the product leaves the int range, and only its low 16 bits count.
inline uint16_t NextKey(uint16_t key, uint8_t scrambled) {
  return static_cast<uint16_t>((static_cast<uint32_t>(scrambled) + key) * kMultiplier + kIncrement);
}

}  // namespace

void ScrambleLogBytes(const uint8_t* plain, uint8_t* scrambled, size_t count) {
  uint16_t key = kLogScrambleKey;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = static_cast<uint8_t>(plain[i] ^ (key >> 8));
    scrambled[i] = c;
    key = NextKey(key, c);
  }
}

void UnscrambleLogBytes(const uint8_t* scrambled, uint8_t* plain, size_t count) {
  uint16_t key = kLogScrambleKey;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = scrambled[i];
    plain[i] = static_cast<uint8_t>(c ^ (key >> 8));
    key = NextKey(key, c);
  }
}

LogDecodeResult DecodeLogRecords(std::string_view bytes) {
  LogDecodeResult result;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t offset = 0;
  while (bytes.size() - offset >= 4) {
    const uint32_t length = data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
                            (static_cast<uint32_t>(data[offset + 3]) << 24);
    if (length > kLogMaxLineLength) {
      result.corrupt = true;
      break;
    }
    if (bytes.size() - offset - 4 < length) break;
    std::string line(length, '\0');
    UnscrambleLogBytes(data + offset + 4, reinterpret_cast<uint8_t*>(line.data()), length);
    result.lines.push_back(std::move(line));
    offset += 4 + length;
  }
  result.consumed = offset;
  return result;
}

std::string EncodeLogRecord(std::string_view line) {
  const auto length = static_cast<uint32_t>(line.size());
  std::string record(4 + line.size(), '\0');
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  ScrambleLogBytes(reinterpret_cast<const uint8_t*>(line.data()),
                   reinterpret_cast<uint8_t*>(record.data() + 4), line.size());
  return record;
}
