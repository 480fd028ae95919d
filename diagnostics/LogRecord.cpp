#include "diagnostics/LogRecord.h"

namespace {

constexpr uint16_t kMultiplier = 52845;
constexpr uint16_t kIncrement = 22719;

// Unsigned arithmetic: the product leaves the int range, and only its low 16 bits count.
inline uint16_t NextKey(uint16_t key, uint8_t scrambled) {
  return static_cast<uint16_t>((static_cast<uint32_t>(scrambled) + key) * kMultiplier + kIncrement);
}

// The start of every line the writer makes; 'd' stands for a decimal digit.
constexpr char kLinePattern[] = "[dddd/dd/dd dd:dd:dd.ddd][p:";
constexpr size_t kLinePatternLength = sizeof(kLinePattern) - 1;

// Whether the first `count` bytes of a line can begin a line of the writer.
bool StartsLikeLine(const uint8_t* plain, size_t count) {
  for (size_t i = 0; i < count && i < kLinePatternLength; ++i) {
    const char want = kLinePattern[i];
    if (want == 'd' ? (plain[i] < '0' || plain[i] > '9') : plain[i] != static_cast<uint8_t>(want))
      return false;
  }
  return true;
}

uint32_t LengthAt(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether a record of the writer's shape starts at `offset`, its length word and the whole
// start of its line there to see.
bool StartsRecord(std::string_view bytes, size_t offset) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() - offset < 4 + kLinePatternLength) return false;
  const uint32_t length = LengthAt(data + offset);
  if (length < kLinePatternLength || length > kLogMaxLineLength) return false;
  uint8_t plain[kLinePatternLength];
  UnscrambleLogBytes(data + offset + 4, plain, kLinePatternLength);
  return StartsLikeLine(plain, kLinePatternLength);
}

enum class ERecordAt { eWhole, eIncomplete, eNone };

// What starts at `offset`: a whole record of the writer's shape (its line in `line`), the
// beginning of one that the bytes do not hold completely, or no record.
ERecordAt RecordAt(std::string_view bytes, size_t offset, std::string* line) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t left = bytes.size() - offset;
  if (left < 4) return ERecordAt::eIncomplete;
  const uint32_t length = LengthAt(data + offset);
  if (length < kLinePatternLength || length > kLogMaxLineLength) return ERecordAt::eNone;
  const size_t available = left - 4 < length ? left - 4 : length;
  std::string plain(available, '\0');
  UnscrambleLogBytes(data + offset + 4, reinterpret_cast<uint8_t*>(plain.data()), available);
  const auto* text = reinterpret_cast<const uint8_t*>(plain.data());
  if (!StartsLikeLine(text, available) || plain.find('\0') != std::string::npos)
    return ERecordAt::eNone;
  if (available < length) return ERecordAt::eIncomplete;
  // A record cut short is followed by the next one: a record that starts inside this one's
  // bytes shows that its length word promised more than was written.
  for (size_t inner = offset + 1; inner < offset + 4 + length; ++inner)
    if (StartsRecord(bytes, inner)) return ERecordAt::eNone;
  *line = std::move(plain);
  return ERecordAt::eWhole;
}

}  // namespace

LogScanResult ScanLogRecords(std::string_view bytes) {
  LogScanResult result;
  size_t offset = 0;
  while (offset < bytes.size()) {
    std::string line;
    const ERecordAt at = RecordAt(bytes, offset, &line);
    if (at == ERecordAt::eWhole) {
      offset += 4 + line.size();
      result.lines.push_back(std::move(line));
      continue;
    }
    if (at == ERecordAt::eIncomplete) break;
    // Damage: it runs up to the next whole record, or to the end of what is there.
    size_t next = offset + 1;
    for (; next < bytes.size(); ++next) {
      const ERecordAt atNext = RecordAt(bytes, next, &line);
      if (atNext == ERecordAt::eWhole) break;
      // The start of a record still being written, recognised by its whole first bytes.
      if (atNext == ERecordAt::eIncomplete && bytes.size() - next >= 4 + kLinePatternLength) break;
    }
    result.damaged.emplace_back(offset, next - offset);
    offset = next;
  }
  result.consumed = offset;
  return result;
}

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
