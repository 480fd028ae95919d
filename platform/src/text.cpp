// Character stepping and the lstr* string functions over the ANSI code page.
#include <windows.h>

#include "codepage.h"

namespace {

int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

ZEROD_WINAPI LPSTR WINAPI CharNextA(LPCSTR current) {
  if (current == nullptr) return nullptr;
  if (*current == 0) return const_cast<LPSTR>(current);
  if (zerod::IsLeadByteOf(GetACP(), static_cast<BYTE>(*current)) && current[1] != 0)
    return const_cast<LPSTR>(current + 2);
  return const_cast<LPSTR>(current + 1);
}

ZEROD_WINAPI LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current) {
  if (start == nullptr || current == nullptr || current <= start) return const_cast<LPSTR>(start);
  // Walk from the start, so a trail byte is never taken for the start of a character.
  const UINT codePage = GetACP();
  LPCSTR position = start;
  for (;;) {
    LPCSTR next = position + 1;
    if (zerod::IsLeadByteOf(codePage, static_cast<BYTE>(*position)) && position[1] != 0)
      next = position + 2;
    if (next >= current) return const_cast<LPSTR>(position);
    position = next;
  }
}

ZEROD_WINAPI int WINAPI lstrlenA(LPCSTR text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

ZEROD_WINAPI int WINAPI lstrlenW(LPCWSTR text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

ZEROD_WINAPI LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR source, int maxLength) {
  if (dest == nullptr || source == nullptr) return nullptr;
  if (maxLength <= 0) return dest;
  int i = 0;
  for (; i < maxLength - 1 && source[i] != 0; ++i) dest[i] = source[i];
  dest[i] = 0;
  return dest;
}

ZEROD_WINAPI int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  for (size_t i = 0;; ++i) {
    const int ca = FoldAscii(static_cast<unsigned char>(a[i]));
    const int cb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

ZEROD_WINAPI BOOL WINAPI IsBadStringPtrA(LPCSTR text, UINT_PTR /*maxLength*/) {
  return text == nullptr ? TRUE : FALSE;
}
