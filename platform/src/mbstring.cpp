// Multibyte character functions over the lead bytes of the ANSI code page.
#include <mbstring.h>

#include <cstring>
#include <utility>

#include <windows.h>

namespace {

typedef unsigned char uchar;

// The lead bytes of the ANSI code page, looked up once a byte above 0x7F shows up (no code
// page has a lead byte below 0x80). Each thread keeps the table of the code page it saw last.
class CLeadBytes {
 public:
  bool IsLead(uchar byte) {
    if (byte < 0x80) return false;
    if (!m_pTable) m_pTable = Load();
    return m_pTable[byte];
  }

 private:
  static const bool* Load() {
    thread_local UINT t_nCodePage = 0;
    thread_local bool t_bLoaded = false;
    thread_local bool t_table[256];
    const UINT nCodePage = GetACP();
    if (!t_bLoaded || t_nCodePage != nCodePage) {
      for (int byte = 0; byte < 256; ++byte)
        t_table[byte] = byte >= 0x80 && IsDBCSLeadByteEx(nCodePage, static_cast<BYTE>(byte));
      t_nCodePage = nCodePage;
      t_bLoaded = true;
    }
    return t_table;
  }

  const bool* m_pTable = nullptr;
};

// Bytes of the character at p: 0 at the terminator; a lead byte before the terminator is one.
size_t CharLength(const uchar* p, CLeadBytes& lead) {
  if (*p == 0) return 0;
  return lead.IsLead(*p) && p[1] != 0 ? 2 : 1;
}

unsigned int CharValue(const uchar* p, size_t nLength) {
  return nLength == 2 ? (static_cast<unsigned int>(p[0]) << 8) | p[1] : p[0];
}

unsigned int FoldLower(unsigned int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether the set holds the character c (never the terminator).
bool SetHolds(const uchar* charSet, unsigned int c, CLeadBytes& lead) {
  for (size_t n; (n = CharLength(charSet, lead)) != 0; charSet += n)
    if (CharValue(charSet, n) == c) return true;
  return false;
}

// Bytes of the leading characters whose membership in the set equals bInSet.
size_t SpanBytes(const uchar* str, const uchar* charSet, bool bInSet) {
  CLeadBytes lead;
  const uchar* p = str;
  for (size_t n; (n = CharLength(p, lead)) != 0; p += n)
    if (SetHolds(charSet, CharValue(p, n), lead) != bInSet) break;
  return static_cast<size_t>(p - str);
}

template <class TFold>
int CompareChars(const uchar* a, const uchar* b, TFold fold) {
  CLeadBytes lead;
  for (;;) {
    const size_t na = CharLength(a, lead);
    const size_t nb = CharLength(b, lead);
    const unsigned int ca = fold(CharValue(a, na));
    const unsigned int cb = fold(CharValue(b, nb));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (na == 0) return 0;
    a += na;
    b += nb;
  }
}

template <class TChange>
uchar* ChangeSingleBytes(uchar* str, TChange change) {
  CLeadBytes lead;
  for (uchar* p = str; size_t n = CharLength(p, lead); p += n)
    if (n == 1) *p = static_cast<uchar>(change(*p));
  return str;
}

}  // namespace

int _ismbblead(unsigned int c) {
  const BYTE byte = static_cast<BYTE>(c & 0xFF);
  return byte >= 0x80 && IsDBCSLeadByteEx(CP_ACP, byte) ? 1 : 0;
}

size_t _mbclen(const unsigned char* p) {
  CLeadBytes lead;
  return CharLength(p, lead);
}

unsigned int _mbsnextc(const unsigned char* p) {
  CLeadBytes lead;
  return CharValue(p, CharLength(p, lead));
}

unsigned char* _mbsinc(const unsigned char* current) {
  CLeadBytes lead;
  const size_t n = CharLength(current, lead);
  return const_cast<uchar*>(current + (n == 0 ? 1 : n));
}

unsigned char* _mbsdec(const unsigned char* start, const unsigned char* current) {
  if (current <= start) return nullptr;
  // The bytes before the last one that could be lead bytes pair up from the first of them:
  // an odd number means the last of them leads the character that ends at current.
  CLeadBytes lead;
  const uchar* last = current - 1;
  const uchar* run = last;
  while (run > start && lead.IsLead(run[-1])) --run;
  return const_cast<uchar*>((last - run) % 2 == 1 ? last - 1 : last);
}

size_t _mbslen(const unsigned char* str) {
  CLeadBytes lead;
  size_t nChars = 0;
  for (size_t n; (n = CharLength(str, lead)) != 0; str += n) ++nChars;
  return nChars;
}

unsigned char* _mbschr(const unsigned char* str, unsigned int c) {
  CLeadBytes lead;
  for (size_t n;; str += n) {
    n = CharLength(str, lead);
    if (CharValue(str, n) == c) return const_cast<uchar*>(str);
    if (n == 0) return nullptr;
  }
}

unsigned char* _mbsrchr(const unsigned char* str, unsigned int c) {
  CLeadBytes lead;
  const uchar* found = nullptr;
  for (size_t n;; str += n) {
    n = CharLength(str, lead);
    if (CharValue(str, n) == c) found = str;
    if (n == 0) return const_cast<uchar*>(found);
  }
}

unsigned char* _mbsstr(const unsigned char* str, const unsigned char* sub) {
  const size_t nSub = strlen(reinterpret_cast<const char*>(sub));
  if (nSub == 0) return const_cast<uchar*>(str);
  CLeadBytes lead;
  for (size_t n; (n = CharLength(str, lead)) != 0; str += n)
    if (*str == *sub &&
        strncmp(reinterpret_cast<const char*>(str), reinterpret_cast<const char*>(sub), nSub) == 0)
      return const_cast<uchar*>(str);
  return nullptr;
}

unsigned char* _mbspbrk(const unsigned char* str, const unsigned char* charSet) {
  const uchar* p = str + SpanBytes(str, charSet, false);
  return *p != 0 ? const_cast<uchar*>(p) : nullptr;
}

size_t _mbsspn(const unsigned char* str, const unsigned char* charSet) {
  return SpanBytes(str, charSet, true);
}

size_t _mbscspn(const unsigned char* str, const unsigned char* charSet) {
  return SpanBytes(str, charSet, false);
}

unsigned char* _mbsspnp(const unsigned char* str, const unsigned char* charSet) {
  const uchar* p = str + SpanBytes(str, charSet, true);
  return *p != 0 ? const_cast<uchar*>(p) : nullptr;
}

unsigned char* _mbslwr(unsigned char* str) {
  return ChangeSingleBytes(str, [](uchar c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
}

unsigned char* _mbsupr(unsigned char* str) {
  return ChangeSingleBytes(str, [](uchar c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; });
}

unsigned char* _mbsrev(unsigned char* str) {
  // Swap the bytes of every double-byte character, then reverse all bytes: the characters
  // change places and each double-byte character comes out whole again.
  CLeadBytes lead;
  uchar* end = str;
  for (size_t n; (n = CharLength(end, lead)) != 0; end += n)
    if (n == 2) std::swap(end[0], end[1]);
  for (uchar *left = str, *right = end; left < right;) std::swap(*left++, *--right);
  return str;
}

int _mbscmp(const unsigned char* a, const unsigned char* b) {
  return CompareChars(a, b, [](unsigned int c) { return c; });
}

int _mbsicmp(const unsigned char* a, const unsigned char* b) {
  return CompareChars(a, b, FoldLower);
}

int _mbscoll(const unsigned char* a, const unsigned char* b) { return _mbscmp(a, b); }

int _mbsicoll(const unsigned char* a, const unsigned char* b) { return _mbsicmp(a, b); }
