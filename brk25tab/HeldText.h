// The typed text of one protected field: code points in a buffer that is wiped whenever it is
// given up (grown, emptied, destroyed), and edited the way the keyboard path describes edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Overwrites memory with zeros in a way the compiler keeps.
inline void WipeMemory(void* p, size_t bytes) {
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (bytes--) *q++ = 0;
}

inline void WipeString(std::string& text) {
  if (!text.empty()) WipeMemory(&text[0], text.size());
  text.clear();
}

// Decodes UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) into `out`, which
// holds room for `room` code points; the count, or -1 for bad UTF-8 or too many code points.
inline long DecodeUtf8(const char* text, size_t bytes, char32_t* out, size_t room) {
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + bytes;
  while (p < end) {
    const unsigned char c = *p++;
    char32_t cp;
    int more;
    if (c < 0x80) {
      cp = c;
      more = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      more = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      more = 3;
    } else {
      return -1;
    }
    if (end - p < more) return -1;
    for (int i = 0; i < more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += more;
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return -1;
    if (n == room) return -1;
    out[n++] = cp;
  }
  return static_cast<long>(n);
}

class CHeldText {
 public:
  CHeldText() = default;
  ~CHeldText() { Release(); }
  CHeldText(const CHeldText&) = delete;
  CHeldText& operator=(const CHeldText&) = delete;

  uint32_t Length() const { return m_nLength; }

  // Replaces [start, end) by the UTF-8 `text`. False, with the text emptied, when the range lies
  // outside the text, the UTF-8 is bad, the result would exceed `cap` code points or differ
  // from `expected`.
  bool Replace(uint32_t start, uint32_t end, const char* text, size_t bytes, uint32_t cap,
               uint32_t expected) {
    if (start > end || end > m_nLength || (bytes && !text)) return Refuse();
    const uint32_t kept = m_nLength - (end - start);
    if (kept > cap) return Refuse();
    const size_t room = cap - kept;
    char32_t* inserted = nullptr;
    long count = 0;
    if (bytes) {
      const size_t slots = bytes < room ? bytes : room;  // a code point takes 1 to 4 bytes
      inserted = static_cast<char32_t*>(malloc((slots ? slots : 1) * sizeof(char32_t)));
      if (!inserted) return Refuse();
      count = DecodeUtf8(text, bytes, inserted, slots);
    }
    const uint32_t total = kept + static_cast<uint32_t>(count < 0 ? 0 : count);
    if (count < 0 || total != expected) {
      Free(inserted, bytes < room ? bytes : room);
      return Refuse();
    }
    if (total > m_nCapacity && !Grow(total)) {
      Free(inserted, bytes < room ? bytes : room);
      return Refuse();
    }
    if (end < m_nLength)
      memmove(m_pText + start + count, m_pText + end, (m_nLength - end) * sizeof(char32_t));
    if (count) memcpy(m_pText + start, inserted, static_cast<size_t>(count) * sizeof(char32_t));
    if (total < m_nLength)
      WipeMemory(m_pText + total, (m_nLength - total) * sizeof(char32_t));
    m_nLength = total;
    Free(inserted, bytes < room ? bytes : room);
    return true;
  }

  // Bytes of the UTF-8 form.
  size_t Utf8Size() const {
    size_t n = 0;
    for (uint32_t i = 0; i < m_nLength; ++i) {
      const char32_t c = m_pText[i];
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return n;
  }

  // Writes the UTF-8 form (Utf8Size() bytes, no terminator).
  void WriteUtf8(char* out) const {
    unsigned char* q = reinterpret_cast<unsigned char*>(out);
    for (uint32_t i = 0; i < m_nLength; ++i) {
      const char32_t c = m_pText[i];
      if (c < 0x80) {
        *q++ = static_cast<unsigned char>(c);
      } else if (c < 0x800) {
        *q++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        *q++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      } else {
        *q++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *q++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      }
    }
  }

  void Empty() {
    if (m_pText) WipeMemory(m_pText, m_nLength * sizeof(char32_t));
    m_nLength = 0;
  }

  void Release() {
    Empty();
    free(m_pText);
    m_pText = nullptr;
    m_nCapacity = 0;
  }

 private:
  bool Refuse() {
    Empty();
    return false;
  }

  static void Free(char32_t* p, size_t slots) {
    if (!p) return;
    WipeMemory(p, (slots ? slots : 1) * sizeof(char32_t));
    free(p);
  }

  // A larger buffer; the old one is wiped before it is freed.
  bool Grow(uint32_t needed) {
    uint32_t capacity = m_nCapacity ? m_nCapacity : 16;
    while (capacity < needed) capacity *= 2;
    char32_t* p = static_cast<char32_t*>(malloc(capacity * sizeof(char32_t)));
    if (!p) return false;
    if (m_nLength) memcpy(p, m_pText, m_nLength * sizeof(char32_t));
    if (m_pText) {
      WipeMemory(m_pText, m_nCapacity * sizeof(char32_t));
      free(m_pText);
    }
    m_pText = p;
    m_nCapacity = capacity;
    return true;
  }

  char32_t* m_pText = nullptr;
  uint32_t m_nLength = 0;
  uint32_t m_nCapacity = 0;
};
