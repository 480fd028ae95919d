#include "platform/regtext/reg_text.h"

#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstring>

namespace zerod::registry {
namespace {

constexpr int kMaxDepth = 512;  // levels below the root, as on Windows
constexpr size_t kLineWidth = 80;

// Appends the UTF-16 units of valid UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF); false when the bytes are not such text.
bool Utf8ToUtf16(std::string_view text, std::u16string* pOut) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    uint32_t code;
    size_t extra;
    if (c < 0x80) {
      code = c, extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      code = c & 0x1F, extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      code = c & 0x0F, extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      code = c & 0x07, extra = 3;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    if (code >= 0x10000) {
      pOut->push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      pOut->push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      pOut->push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return true;
}

bool Utf16ToUtf8(std::u16string_view text, std::string* pOut) {
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      pOut->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      pOut->push_back(static_cast<char>(0xC0 | code >> 6));
      pOut->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      pOut->push_back(static_cast<char>(0xE0 | code >> 12));
      pOut->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      pOut->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      pOut->push_back(static_cast<char>(0xF0 | code >> 18));
      pOut->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      pOut->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      pOut->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return true;
}

bool IsUtf8(std::string_view text) {
  std::u16string ignored;
  return Utf8ToUtf16(text, &ignored);
}

// Text that stands for itself on a line: UTF-8 without control characters.
bool IsPlain(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return IsUtf8(text);
}

// A readable stand-in for a name that is not plain; the exact name goes in a ;@ line.
std::string Shown(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) shown.push_back(c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c));
  return shown;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + '"';
}

std::string HexBytes(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(',');
    text.push_back(digits[static_cast<unsigned char>(bytes[i]) >> 4]);
    text.push_back(digits[static_cast<unsigned char>(bytes[i]) & 15]);
  }
  return text;
}

std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// "prefix" followed by the bytes, wrapped at reg.exe's width with ,\ and two spaces.
void AppendHexLine(const std::string& prefix, std::string_view bytes, const char* eol,
                   std::string* pOut) {
  std::string line = prefix;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char pair[4];
    snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(bytes[i]));
    line += pair;
    if (i + 1 < bytes.size()) {
      line += ',';
      if (line.size() >= kLineWidth - 4) {
        *pOut += line + "\\" + eol;
        line = "  ";
      }
    }
  }
  *pOut += line + eol;
}

std::string FormatTime(uint64_t fileTime) {
  const uint64_t kEpoch = 116444736000000000ull;  // 1970-01-01 as FILETIME
  if (fileTime < kEpoch) return std::to_string(fileTime);
  const time_t seconds = static_cast<time_t>((fileTime - kEpoch) / 10000000);
  tm parts;
  if (gmtime_r(&seconds, &parts) == nullptr) return std::to_string(fileTime);
  char text[64];
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
           static_cast<unsigned>((fileTime - kEpoch) % 10000000));
  return text;
}

bool ParseNumber(std::string_view text, int base, uint64_t limit, uint64_t* pValue) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *pValue = value;
  return true;
}

// A time as FormatTime writes it (or a bare FILETIME number).
bool ParseTime(const std::string& text, uint64_t* pValue) {
  if (ParseNumber(text, 10, ~0ull, pValue)) return true;
  int year, month, day, hour, minute, second;
  unsigned fraction;
  char zone = 0;
  int consumed = 0;
  if (text.size() != 28 ||
      sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%7u%c%n", &year, &month, &day, &hour, &minute,
             &second, &fraction, &zone, &consumed) != 8 ||
      consumed != 28 || zone != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 60)
    return false;
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  const time_t seconds = timegm(&parts);
  if (seconds < 0) return false;
  *pValue = (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull + fraction;
  return true;
}

bool ParseHex(std::string_view text, std::string* pBytes) {
  pBytes->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = text.find(',', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(i, end - i);
    while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
    uint64_t value;
    if (pair.size() < 1 || pair.size() > 2 || !ParseNumber(pair, 16, 0xFF, &value)) return false;
    pBytes->push_back(static_cast<char>(value));
    if (end == text.size()) return true;
    i = end + 1;
    if (i == text.size()) return false;  // a trailing comma
  }
  return true;
}

bool ParseHive(std::string_view name, HiveId* pHive) {
  auto equal = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  };
  if (equal(name, "HKEY_LOCAL_MACHINE")) {
    *pHive = HiveId::eLocalMachine;
  } else if (equal(name, "HKEY_CURRENT_USER")) {
    *pHive = HiveId::eCurrentUser;
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> SplitPath(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\\', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The ;@ attributes that wait for the item on the next line.
struct Pending {
  bool bAny = false;
  bool bHasId = false, bHasWritten = false, bHasPath = false, bHasName = false, bBytes = false;
  uint64_t nId = 0, nLastWrite = 0;
  std::string strPath, strName;
};

class Parser {
 public:
  Parser(TextDocument* pDocument, std::string* pError) : m_pDoc(pDocument), m_pError(pError) {}

  bool Run(std::string_view text) {
    size_t pos = 0;
    bool headerSeen = false;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string line(text.substr(pos, end - pos));
      pos = end + 1;
      ++m_nLine;
      TrimEnd(&line);
      // Hex data goes on over lines that end with a backslash.
      while (!line.empty() && line.back() == '\\' && (line[0] == '"' || line[0] == '@')) {
        if (pos >= text.size()) return Fail("the value's data breaks off at the end of the file");
        size_t next = text.find('\n', pos);
        if (next == std::string_view::npos) next = text.size();
        std::string more(text.substr(pos, next - pos));
        pos = next + 1;
        ++m_nLine;
        TrimEnd(&more);
        const size_t first = more.find_first_not_of(" \t");
        line.pop_back();
        line += first == std::string::npos ? "" : more.substr(first);
      }
      if (!headerSeen) {
        if (line.empty()) continue;
        if (line != kRegTextHeader)
          return Fail(std::string("the first line is not \"") + kRegTextHeader + "\"");
        headerSeen = true;
        continue;
      }
      if (line.empty()) continue;
      if (line.rfind(";@", 0) == 0) {
        if (!Attributes(line.substr(2))) return false;
        continue;
      }
      if (line[0] == ';') continue;  // a comment
      if (line[0] == '[') {
        if (!Header(line)) return false;
      } else if (line[0] == '"' || line[0] == '@') {
        if (!ValueLine(line)) return false;
      } else {
        return Fail("a line that is neither [KEY] nor \"name\"=data");
      }
    }
    if (!headerSeen) return Fail(std::string("no \"") + kRegTextHeader + "\" line");
    if (m_pending.bAny) return Fail("a ;@ line that no key or value follows");
    return true;
  }

 private:
  static void TrimEnd(std::string* line) {
    while (!line->empty() && (line->back() == '\r' || line->back() == ' ' || line->back() == '\t'))
      line->pop_back();
  }

  bool Fail(const std::string& what) {
    *m_pError = "line " + std::to_string(m_nLine) + ": " + what;
    return false;
  }

  bool Attributes(const std::string& text) {
    size_t pos = 0;
    bool any = false;
    while (pos < text.size()) {
      if (text[pos] == ' ' || text[pos] == '\t') {
        ++pos;
        continue;
      }
      size_t end = text.find_first_of(" \t", pos);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(pos, end - pos);
      pos = end;
      any = true;
      const size_t eq = word.find('=');
      const std::string name = word.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
      const bool hasValue = eq != std::string::npos;
      if (name == "next-id" && hasValue) {
        if (!m_pDoc->keys.empty() || !ParseNumber(value, 10, ~0ull, &m_pDoc->nNextId))
          return Fail("a bad ;@ next-id");
        m_pDoc->bHasNextId = true;
        continue;
      }
      m_pending.bAny = true;
      if (name == "id" && hasValue && ParseNumber(value, 10, ~0ull, &m_pending.nId)) {
        m_pending.bHasId = true;
      } else if (name == "written" && hasValue && ParseTime(value, &m_pending.nLastWrite)) {
        m_pending.bHasWritten = true;
      } else if (name == "path" && value.rfind("hex:", 0) == 0 &&
                 ParseHex(value.substr(4), &m_pending.strPath)) {
        m_pending.bHasPath = true;
      } else if (name == "name" && value.rfind("hex:", 0) == 0 &&
                 (value.size() == 4 || ParseHex(value.substr(4), &m_pending.strName))) {
        m_pending.bHasName = true;
      } else if (name == "bytes" && !hasValue) {
        m_pending.bBytes = true;
      } else {
        return Fail("an unknown ;@ attribute \"" + word + "\"");
      }
    }
    return any || Fail("an empty ;@ line");
  }

  bool Header(const std::string& line) {
    if (line.back() != ']') return Fail("a key line without its closing ]");
    std::string_view inner(line);
    inner = inner.substr(1, inner.size() - 2);
    TextKey key;
    key.nLine = m_nLine;
    if (!inner.empty() && inner[0] == '-') {
      key.bDelete = true;
      inner.remove_prefix(1);
    }
    const size_t slash = inner.find('\\');
    if (!ParseHive(inner.substr(0, slash), &key.hive))
      return Fail("unknown root key \"" + std::string(inner.substr(0, slash)) +
                  "\" (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)");
    if (slash != std::string_view::npos) key.path = SplitPath(inner.substr(slash + 1));
    if (m_pending.bHasName || m_pending.bBytes) return Fail("a value's ;@ attribute before a key");
    if (m_pending.bHasPath) key.path = SplitPath(m_pending.strPath);
    for (const std::string& name : key.path) {
      if (name.empty()) return Fail("an empty key name in the path");
      if (name.find('\0') != std::string::npos) return Fail("a key name with a zero byte");
    }
    if (key.path.size() > kMaxDepth) return Fail("a key nested deeper than 512 levels");
    key.bHasId = m_pending.bHasId;
    key.nId = m_pending.nId;
    key.bHasWritten = m_pending.bHasWritten;
    key.nLastWrite = m_pending.nLastWrite;
    m_pending = Pending();
    m_pDoc->keys.push_back(std::move(key));
    return true;
  }

  // A quoted string from pos, reg.exe's escapes \\ and \" undone; pos ends after the quote.
  bool QuotedString(const std::string& line, size_t* pPos, std::string* pOut) {
    size_t i = *pPos + 1;
    pOut->clear();
    while (i < line.size() && line[i] != '"') {
      if (line[i] == '\\') {
        if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"'))
          return Fail("a backslash in quotes that is not \\\\ or \\\"");
        ++i;
      }
      pOut->push_back(line[i++]);
    }
    if (i >= line.size()) return Fail("a quoted text without its closing quote");
    *pPos = i + 1;
    return true;
  }

  bool ValueLine(const std::string& line) {
    if (m_pDoc->keys.empty()) return Fail("a value before the first [KEY] line");
    if (m_pending.bHasId || m_pending.bHasWritten || m_pending.bHasPath)
      return Fail("a key's ;@ attribute before a value");
    TextValue value;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!QuotedString(line, &pos, &value.strName)) {
      return false;
    }
    if (m_pending.bHasName) value.strName = m_pending.strName;
    if (value.strName.find('\0') != std::string::npos) return Fail("a value name with a zero byte");
    if (pos >= line.size() || line[pos] != '=') return Fail("a value name without =");
    const std::string data = line.substr(pos + 1);
    const bool rawBytes = m_pending.bBytes;
    m_pending = Pending();
    if (data == "-") {
      value.bDelete = true;
    } else if (!data.empty() && data[0] == '"') {
      size_t end = 0;
      std::string text;
      if (!QuotedString(data, &end, &text)) return false;
      if (end != data.size()) return Fail("text after the closing quote");
      value.dwType = REG_SZ;
      value.strData = text + '\0';
    } else if (data.rfind("dword:", 0) == 0) {
      uint64_t number;
      if (data.size() < 7 || data.size() > 14 || !ParseNumber(data.substr(6), 16, 0xFFFFFFFF, &number))
        return Fail("dword: needs 1 to 8 hexadecimal digits");
      value.dwType = REG_DWORD;
      for (int i = 0; i < 4; ++i) value.strData.push_back(static_cast<char>(number >> (8 * i)));
    } else if (data.rfind("hex", 0) == 0) {
      uint64_t type = REG_BINARY;
      size_t colon = 3;
      if (data.size() > 3 && data[3] == '(') {
        const size_t close = data.find(')', 4);
        if (close == std::string::npos ||
            !ParseNumber(std::string_view(data).substr(4, close - 4), 16, 0xFFFFFFFF, &type))
          return Fail("hex(N): needs a hexadecimal type number");
        colon = close + 1;
      }
      if (colon >= data.size() || data[colon] != ':') return Fail("hex data without its colon");
      if (!ParseHex(std::string_view(data).substr(colon + 1), &value.strData))
        return Fail("hex data that is not two-digit hexadecimal bytes separated by commas");
      value.dwType = static_cast<DWORD>(type);
      if (!rawBytes && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        // UTF-16LE in the file, the bytes as UTF-8 in the store.
        if (value.strData.size() % 2 != 0) return Fail("string data of an odd number of bytes");
        std::u16string units;
        for (size_t i = 0; i < value.strData.size(); i += 2)
          units.push_back(static_cast<char16_t>(static_cast<unsigned char>(value.strData[i]) |
                                                static_cast<unsigned char>(value.strData[i + 1]) << 8));
        std::string bytes;
        if (!Utf16ToUtf8(units, &bytes)) return Fail("string data that is not UTF-16 text");
        value.strData = bytes;
      }
    } else {
      return Fail("data that is not \"text\", dword:, hex: or hex(N):");
    }
    m_pDoc->keys.back().values.push_back(std::move(value));
    return true;
  }

  TextDocument* m_pDoc;
  std::string* m_pError;
  Pending m_pending;
  int m_nLine = 0;
};

}  // namespace

const char* HiveName(HiveId hive) {
  return hive == HiveId::eLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool ParseRegText(std::string_view file, TextDocument* pDocument, std::string* pError) {
  *pDocument = TextDocument();
  std::string converted;
  if (file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF &&
      static_cast<unsigned char>(file[1]) == 0xFE) {
    if (file.size() % 2 != 0) {
      *pError = "UTF-16 text of an odd number of bytes";
      return false;
    }
    std::u16string units;
    for (size_t i = 2; i < file.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(file[i]) |
                                            static_cast<unsigned char>(file[i + 1]) << 8));
    if (!Utf16ToUtf8(units, &converted)) {
      *pError = "text that is not UTF-16";
      return false;
    }
    file = converted;
  } else if (file.size() >= 3 && memcmp(file.data(), "\xEF\xBB\xBF", 3) == 0) {
    file.remove_prefix(3);
  }
  Parser parser(pDocument, pError);
  return parser.Run(file);
}

std::string RegTextStart(const TextWriteOptions& options, uint64_t nextId) {
  const char* eol = options.bCrLf ? "\r\n" : "\n";
  std::string text = std::string(kRegTextHeader) + eol;
  if (options.bMetadata) text += ";@ next-id=" + std::to_string(nextId) + eol;
  return text + eol;
}

void AppendRegText(HiveId hive, const std::vector<std::string>& path, const Key& key,
                   const TextWriteOptions& options, std::string* pOut) {
  const char* eol = options.bCrLf ? "\r\n" : "\n";
  std::string joined, shown;
  bool plainPath = true;
  for (const std::string& name : path) {
    joined += (joined.empty() ? "" : "\\") + name;
    shown += "\\" + (IsPlain(name) ? name : Shown(name));
    plainPath = plainPath && IsPlain(name);
  }
  std::string attributes;
  if (options.bMetadata)
    attributes += " id=" + std::to_string(key.nId) + " written=" + FormatTime(key.nLastWrite);
  if (!plainPath) attributes += " path=hex:" + HexBytes(joined);
  if (!attributes.empty()) *pOut += ";@" + attributes + eol;
  *pOut += "[" + std::string(HiveName(hive)) + shown + "]" + eol;

  for (const Value& value : key.values) {
    const bool plainName = IsPlain(value.strName);
    std::string prefix = value.strName.empty() ? "@=" : Quoted(plainName ? value.strName : Shown(value.strName)) + "=";
    std::string valueAttributes;
    if (!plainName) valueAttributes += " name=hex:" + HexBytes(value.strName);
    const std::string& data = value.strData;
    const DWORD type = value.dwType;
    std::string line;
    std::string_view hexData = data;
    std::string utf16;
    char typed[32];
    if (type == REG_SZ && data.size() >= 1 && data.back() == '\0' &&
        data.find('\0') == data.size() - 1 && data.find_first_of("\r\n") == std::string::npos &&
        IsUtf8(std::string_view(data).substr(0, data.size() - 1))) {
      line = prefix + Quoted(std::string_view(data).substr(0, data.size() - 1)) + eol;
    } else if (type == REG_DWORD && data.size() == 4) {
      snprintf(typed, sizeof(typed), "dword:%08x",
               static_cast<uint32_t>(static_cast<unsigned char>(data[0]) |
                                     static_cast<unsigned char>(data[1]) << 8 |
                                     static_cast<unsigned char>(data[2]) << 16 |
                                     static_cast<uint32_t>(static_cast<unsigned char>(data[3])) << 24));
      line = prefix + typed + eol;
    } else {
      if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::u16string units;
        if (Utf8ToUtf16(data, &units)) {
          utf16 = Utf16Bytes(units);
          hexData = utf16;
        } else {
          valueAttributes += " bytes";
        }
      }
      if (type == REG_BINARY) {
        snprintf(typed, sizeof(typed), "hex:");
      } else {
        snprintf(typed, sizeof(typed), "hex(%x):", static_cast<unsigned>(type));
      }
    }
    if (!valueAttributes.empty()) *pOut += ";@" + valueAttributes + eol;
    if (!line.empty()) {
      *pOut += line;
    } else {
      AppendHexLine(prefix + typed, hexData, eol, pOut);
    }
  }
  *pOut += eol;

  std::vector<std::string> childPath = path;
  for (const auto& subkey : key.subkeys) {
    childPath.push_back(subkey->strName);
    AppendRegText(hive, childPath, *subkey, options, pOut);
    childPath.pop_back();
  }
}

std::string ToUtf16File(std::string_view utf8) {
  std::u16string units;
  if (!Utf8ToUtf16(utf8, &units)) {
    // Not reached for AppendRegText's output, which is UTF-8 throughout.
    units.clear();
    for (unsigned char c : utf8) units.push_back(c < 0x80 ? c : u'?');
  }
  return "\xFF\xFE" + Utf16Bytes(units);
}

}  // namespace zerod::registry
