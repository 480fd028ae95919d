// Tables of the ANSI code pages the layer knows, shared by the conversions and lstr/Char helpers.
#pragma once

#include <windows.h>

namespace zerod {

// Marks a byte, byte pair or character the code page does not define.
constexpr char16_t kNoChar16 = 0xFFFF;
constexpr uint16_t kNoMultiByte = 0xFFFF;

struct CodePageTable {
  UINT id = 0;
  bool usable = false;               // false when the host lacks the code page's tables
  bool lead[256] = {};               // lead bytes of double-byte characters
  char16_t single[256] = {};         // single bytes; kNoChar16 when undefined
  const char16_t* pairs = nullptr;   // [lead << 8 | trail]; kNoChar16 when undefined
  const uint16_t* encode = nullptr;  // [UTF-16 unit]: byte, lead << 8 | trail, or kNoMultiByte
  char16_t unicodeDefault = u'?';    // what an undefined byte sequence becomes
};

// CP_ACP and the other aliases resolved to a real code page number.
UINT ResolveCodePage(UINT codePage);

// The table of 1252, 932, 936, 949 or 950 (after ResolveCodePage); null for any other.
const CodePageTable* FindCodePage(UINT codePage);

// Whether a byte starts a double-byte character in the code page (no tables needed).
bool IsLeadByteOf(UINT codePage, BYTE byte);

}  // namespace zerod
