// The ANSI code pages (1252 and the double-byte 932, 936, 949, 950), UTF-8, and the
// conversions between them and UTF-16 with Windows' rules.
#include "codepage.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "system_settings.h"

namespace zerod {
namespace {

// Bytes 0x80-0x9F of 1252; the rest of the code page is Latin-1.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct SingleByteOverride {
  BYTE byte;
  char16_t unit;
};

// Single bytes Windows defines where the host's tables have none.
constexpr SingleByteOverride k932Extra[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
constexpr SingleByteOverride k949Extra[] = {{0x80, 0x0080}};

struct OwnedTable {
  CodePageTable table;
  std::vector<char16_t> pairs;
  std::vector<uint16_t> encode;
};

// Converts one byte sequence with iconv; the single UTF-16 unit it stands for, or kNoChar16.
char16_t DecodeWithHost(iconv_t cd, const char* bytes, size_t length) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2];
  std::memcpy(in, bytes, length);
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = length;
  size_t outLeft = sizeof(out);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
    return kNoChar16;
  if (sizeof(out) - outLeft != 2) return kNoChar16;  // nothing, or a surrogate pair
  const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                              static_cast<unsigned char>(out[1]) << 8);
  return unit == kNoChar16 ? kNoChar16 : unit;
}

// Which of several byte sequences of one character the host itself writes for it.
uint16_t EncodeWithHost(iconv_t cd, char16_t unit) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 2;
  size_t outLeft = sizeof(out);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return kNoMultiByte;
  const size_t written = sizeof(out) - outLeft;
  if (written == 1) return static_cast<unsigned char>(out[0]);
  if (written == 2)
    return static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 |
                                 static_cast<unsigned char>(out[1]));
  return kNoMultiByte;
}

void FillLeadBytes(UINT id, CodePageTable& table) {
  for (int b = 0; b < 256; ++b) table.lead[b] = IsLeadByteOf(id, static_cast<BYTE>(b));
}

// The reverse of the decoding tables: every character maps back to the bytes it came from.
void BuildEncodeTable(OwnedTable& owned, iconv_t toHost) {
  CodePageTable& table = owned.table;
  owned.encode.assign(0x10000, kNoMultiByte);
  std::vector<uint8_t> seen(0x10000, 0);
  auto add = [&](char16_t unit, uint16_t bytes) {
    if (unit == kNoChar16) return;
    if (seen[unit]++ == 0) {
      owned.encode[unit] = bytes;
    } else if (seen[unit] == 2 && toHost != reinterpret_cast<iconv_t>(-1)) {
      // Several sequences decode to this character: keep the one the host writes.
      const uint16_t preferred = EncodeWithHost(toHost, unit);
      if (preferred != kNoMultiByte) owned.encode[unit] = preferred;
    }
  };
  for (int b = 0; b < 256; ++b) add(table.single[b], static_cast<uint16_t>(b));
  if (!owned.pairs.empty())
    for (int value = 0; value < 0x10000; ++value)
      add(owned.pairs[value], static_cast<uint16_t>(value));
  table.encode = owned.encode.data();
}

OwnedTable* Build1252() {
  auto* owned = new OwnedTable;
  CodePageTable& table = owned->table;
  table.id = 1252;
  for (int b = 0; b < 256; ++b)
    table.single[b] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
  FillLeadBytes(1252, table);
  BuildEncodeTable(*owned, reinterpret_cast<iconv_t>(-1));
  table.usable = true;
  return owned;
}

OwnedTable* BuildDoubleByte(UINT id, const char* hostName, char16_t unicodeDefault,
                            std::span<const SingleByteOverride> extra) {
  auto* owned = new OwnedTable;
  CodePageTable& table = owned->table;
  table.id = id;
  table.unicodeDefault = unicodeDefault;
  FillLeadBytes(id, table);
  iconv_t fromHost = iconv_open("UTF-16LE", hostName);
  iconv_t toHost = iconv_open(hostName, "UTF-16LE");
  if (fromHost == reinterpret_cast<iconv_t>(-1) || toHost == reinterpret_cast<iconv_t>(-1)) {
    if (fromHost != reinterpret_cast<iconv_t>(-1)) iconv_close(fromHost);
    if (toHost != reinterpret_cast<iconv_t>(-1)) iconv_close(toHost);
    return owned;  // not usable: the conversions answer ERROR_INVALID_PARAMETER
  }
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      table.single[b] = static_cast<char16_t>(b);
    } else if (table.lead[b]) {
      table.single[b] = kNoChar16;
    } else {
      const char byte = static_cast<char>(b);
      table.single[b] = DecodeWithHost(fromHost, &byte, 1);
    }
  }
  for (const SingleByteOverride& override : extra) table.single[override.byte] = override.unit;
  owned->pairs.assign(0x10000, kNoChar16);
  for (int lead = 0x80; lead < 0x100; ++lead) {
    if (!table.lead[lead]) continue;
    for (int trail = 0x40; trail < 0x100; ++trail) {
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      owned->pairs[lead << 8 | trail] = DecodeWithHost(fromHost, bytes, 2);
    }
  }
  table.pairs = owned->pairs.data();
  BuildEncodeTable(*owned, toHost);
  iconv_close(fromHost);
  iconv_close(toHost);
  table.usable = true;
  return owned;
}

}  // namespace

UINT ResolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
      return GetACP();
    default:
      return codePage;
  }
}

bool IsLeadByteOf(UINT codePage, BYTE byte) {
  switch (codePage) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

const CodePageTable* FindCodePage(UINT codePage) {
  // Each table is built once, on first use; they live until the process ends.
  switch (codePage) {
    case 1252: {
      static const OwnedTable* table = Build1252();
      return &table->table;
    }
    case 932: {
      static const OwnedTable* table = BuildDoubleByte(932, "CP932", 0x30FB, k932Extra);
      return &table->table;
    }
    case 936: {
      static const OwnedTable* table = BuildDoubleByte(936, "CP936", u'?', {});
      return &table->table;
    }
    case 949: {
      static const OwnedTable* table = BuildDoubleByte(949, "CP949", u'?', k949Extra);
      return &table->table;
    }
    case 950: {
      static const OwnedTable* table = BuildDoubleByte(950, "CP950", u'?', {});
      return &table->table;
    }
    default:
      return nullptr;
  }
}

}  // namespace zerod

using zerod::CodePageTable;
using zerod::kNoChar16;
using zerod::kNoMultiByte;

namespace {

UINT AcpFromLang() {
  switch (zerod::HostLanguageFromLang()) {
    case zerod::HostLanguage::eKorean:
      return 949;
    case zerod::HostLanguage::eJapanese:
      return 932;
    case zerod::HostLanguage::eChineseSimplified:
      return 936;
    case zerod::HostLanguage::eChineseTraditional:
      return 950;
    default:
      return 1252;
  }
}

// Collects converted units or bytes, or only counts them when there is no buffer.
template <typename T>
class OutputSink {
 public:
  OutputSink(T* buffer, int capacity) : m_pBuffer(buffer), m_nCapacity(capacity) {}
  bool Put(T value) {
    if (m_nCapacity != 0) {
      if (m_nCount >= m_nCapacity) {
        m_bOverflow = true;
        return false;
      }
      m_pBuffer[m_nCount] = value;
    }
    ++m_nCount;
    return true;
  }
  // Room for n more items (a double-byte character is written whole or not at all).
  bool Fits(int n) {
    if (m_nCapacity != 0 && m_nCount + n > m_nCapacity) {
      m_bOverflow = true;
      return false;
    }
    return true;
  }
  bool Overflow() const { return m_bOverflow; }
  int Count() const { return m_nCount; }

 private:
  T* m_pBuffer;
  int m_nCapacity;
  int m_nCount = 0;
  bool m_bOverflow = false;
};

enum class ConvertResult { eOk, eOverflow, eInvalid };

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// UTF-8 to UTF-16; each maximal ill-formed subpart becomes one U+FFFD.
ConvertResult DecodeUtf8(const unsigned char* in, int length, bool strict,
                         OutputSink<char16_t>& out) {
  int i = 0;
  while (i < length) {
    const unsigned char b0 = in[i];
    if (b0 < 0x80) {
      if (!out.Put(b0)) return ConvertResult::eOverflow;
      ++i;
      continue;
    }
    int need = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    uint32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      code = b0 & 0x0F;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      code = b0 & 0x07;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    int used = 1;
    bool valid = need > 0;
    for (int k = 1; valid && k <= need; ++k) {
      if (i + k >= length) {
        valid = false;
        break;
      }
      const unsigned char b = in[i + k];
      const bool inRange = k == 1 ? (b >= low && b <= high) : IsContinuation(b);
      if (!inRange) {
        valid = false;
        break;
      }
      code = code << 6 | (b & 0x3F);
      ++used;
    }
    if (!valid) {
      if (strict) return ConvertResult::eInvalid;
      if (!out.Put(0xFFFD)) return ConvertResult::eOverflow;
      i += used;
      continue;
    }
    if (code >= 0x10000) {
      if (!out.Fits(2)) return ConvertResult::eOverflow;
      code -= 0x10000;
      out.Put(static_cast<char16_t>(0xD800 | code >> 10));
      out.Put(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
    } else if (!out.Put(static_cast<char16_t>(code))) {
      return ConvertResult::eOverflow;
    }
    i += used;
  }
  return ConvertResult::eOk;
}

ConvertResult DecodeCodePage(const CodePageTable& table, const unsigned char* in, int length,
                             bool strict, OutputSink<char16_t>& out) {
  int i = 0;
  while (i < length) {
    const unsigned char b = in[i];
    char16_t unit;
    if (table.lead[b]) {
      if (i + 1 < length && in[i + 1] >= 0x40) {
        unit = table.pairs[b << 8 | in[i + 1]];
        i += 2;
      } else {
        unit = kNoChar16;  // a lead byte without its trail byte
        ++i;
      }
    } else {
      unit = table.single[b];
      ++i;
    }
    if (unit == kNoChar16) {
      if (strict) return ConvertResult::eInvalid;
      unit = table.unicodeDefault;
    }
    if (!out.Put(unit)) return ConvertResult::eOverflow;
  }
  return ConvertResult::eOk;
}

ConvertResult EncodeUtf8(const char16_t* in, int length, bool strict, OutputSink<char>& out) {
  for (int i = 0; i < length; ++i) {
    uint32_t code = in[i];
    if (code >= 0xD800 && code <= 0xDFFF) {
      if (code <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        ++i;
      } else if (strict) {
        return ConvertResult::eInvalid;
      } else {
        code = 0xFFFD;  // a lone surrogate
      }
    }
    char bytes[4];
    int n;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
      n = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | code >> 6);
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
      n = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | code >> 12);
      bytes[1] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | code >> 18);
      bytes[1] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
      n = 4;
    }
    if (!out.Fits(n)) return ConvertResult::eOverflow;
    for (int k = 0; k < n; ++k) out.Put(bytes[k]);
  }
  return ConvertResult::eOk;
}

ConvertResult EncodeCodePage(const CodePageTable& table, const char16_t* in, int length,
                             const char* defaultChar, bool& usedDefault, OutputSink<char>& out) {
  // The replacement: the caller's character (one or two bytes) or the code page's '?'.
  char replacement[2] = {'?', 0};
  int replacementLength = 1;
  if (defaultChar != nullptr) {
    replacement[0] = defaultChar[0];
    if (table.lead[static_cast<unsigned char>(defaultChar[0])] && defaultChar[1] != 0) {
      replacement[1] = defaultChar[1];
      replacementLength = 2;
    }
  }
  for (int i = 0; i < length; ++i) {
    const uint16_t bytes = table.encode[in[i]];
    if (bytes == kNoMultiByte) {
      usedDefault = true;
      if (!out.Fits(replacementLength)) return ConvertResult::eOverflow;
      for (int k = 0; k < replacementLength; ++k) out.Put(replacement[k]);
    } else if (bytes > 0xFF) {
      if (!out.Fits(2)) return ConvertResult::eOverflow;
      out.Put(static_cast<char>(bytes >> 8));
      out.Put(static_cast<char>(bytes & 0xFF));
    } else if (!out.Put(static_cast<char>(bytes))) {
      return ConvertResult::eOverflow;
    }
  }
  return ConvertResult::eOk;
}

int Finish(ConvertResult result, int count) {
  switch (result) {
    case ConvertResult::eOk:
      return count;
    case ConvertResult::eOverflow:
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    case ConvertResult::eInvalid:
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
  }
  return 0;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

ZEROD_WINAPI UINT WINAPI GetACP(void) {
  if (auto setting = zerod::ReadSetting("ZEROD_ACP")) {
    const UINT value = static_cast<UINT>(std::strtoul(setting->c_str(), nullptr, 10));
    if (value == 1252 || value == 932 || value == 936 || value == 949 || value == 950) return value;
  }
  return AcpFromLang();
}

ZEROD_WINAPI BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE testChar) {
  const UINT resolved = zerod::ResolveCodePage(codePage);
  if (resolved != CP_UTF8 && zerod::FindCodePage(resolved) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return zerod::IsLeadByteOf(resolved, testChar) ? TRUE : FALSE;
}

ZEROD_WINAPI BOOL WINAPI IsDBCSLeadByte(BYTE testChar) {
  return zerod::IsLeadByteOf(GetACP(), testChar) ? TRUE : FALSE;
}

ZEROD_WINAPI int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte,
                                            int multiByteLength, LPWSTR wide, int wideLength) {
  if (multiByte == nullptr || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
      (wideLength > 0 && wide == nullptr) ||
      static_cast<const void*>(multiByte) == static_cast<const void*>(wide))
    return Fail(ERROR_INVALID_PARAMETER);
  const UINT resolved = zerod::ResolveCodePage(codePage);
  const int length =
      multiByteLength == -1 ? static_cast<int>(std::strlen(multiByte)) + 1 : multiByteLength;
  const auto* in = reinterpret_cast<const unsigned char*>(multiByte);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  OutputSink<char16_t> out(wide, wideLength);
  if (resolved == CP_UTF8) {
    if ((flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) != 0) return Fail(ERROR_INVALID_FLAGS);
    const ConvertResult result = DecodeUtf8(in, length, strict, out);
    return Finish(result, out.Count());
  }
  const CodePageTable* table = zerod::FindCodePage(resolved);
  if (table == nullptr || !table->usable) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((flags & ~known) != 0 ||
      (flags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE))
    return Fail(ERROR_INVALID_FLAGS);
  const ConvertResult result = DecodeCodePage(*table, in, length, strict, out);
  return Finish(result, out.Count());
}

ZEROD_WINAPI int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide,
                                            int wideLength, LPSTR multiByte, int multiByteLength,
                                            LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (wide == nullptr || wideLength == 0 || wideLength < -1 || multiByteLength < 0 ||
      (multiByteLength > 0 && multiByte == nullptr) ||
      static_cast<const void*>(multiByte) == static_cast<const void*>(wide))
    return Fail(ERROR_INVALID_PARAMETER);
  const UINT resolved = zerod::ResolveCodePage(codePage);
  int length = wideLength;
  if (length == -1) {
    length = 0;
    while (wide[length] != 0) ++length;
    ++length;
  }
  OutputSink<char> out(multiByte, multiByteLength);
  if (resolved == CP_UTF8) {
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) return Fail(ERROR_INVALID_FLAGS);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const ConvertResult result = EncodeUtf8(wide, length, (flags & WC_ERR_INVALID_CHARS) != 0, out);
    return Finish(result, out.Count());
  }
  const CodePageTable* table = zerod::FindCodePage(resolved);
  if (table == nullptr || !table->usable) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known =
      WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
  if ((flags & ~known) != 0) return Fail(ERROR_INVALID_FLAGS);
  bool usedDefault = false;
  const ConvertResult result = EncodeCodePage(*table, wide, length, defaultChar, usedDefault, out);
  const int count = Finish(result, out.Count());
  if (count != 0 && usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return count;
}
