// The Microsoft multibyte character functions over the ANSI code page (CP_ACP): a lead byte
// and its trail byte form one character, so a trail byte is never taken for a character of
// its own. A double-byte character's value is lead << 8 | trail. A lead byte right before the
// terminator counts as a character of one byte. Case changes affect single-byte ASCII letters.
#pragma once

#include <cstddef>

#define ZEROD_MBS_API extern "C" __attribute__((visibility("default")))

// Whether the byte (the low 8 bits of c) starts a double-byte character.
ZEROD_MBS_API int _ismbblead(unsigned int c);
// Bytes of the character at p: 0 at the terminator, else 1 or 2.
ZEROD_MBS_API size_t _mbclen(const unsigned char* p);
// The character at p (lead << 8 | trail for a double-byte one).
ZEROD_MBS_API unsigned int _mbsnextc(const unsigned char* p);
// The next character (past a terminator too, by one byte: text may hold zero bytes).
ZEROD_MBS_API unsigned char* _mbsinc(const unsigned char* current);
// The character before current, or null when current is at or before start.
ZEROD_MBS_API unsigned char* _mbsdec(const unsigned char* start, const unsigned char* current);
// Number of characters.
ZEROD_MBS_API size_t _mbslen(const unsigned char* str);

// First / last character c (0 finds the terminator), first occurrence of a text starting on
// a character, first character that is in a set.
ZEROD_MBS_API unsigned char* _mbschr(const unsigned char* str, unsigned int c);
ZEROD_MBS_API unsigned char* _mbsrchr(const unsigned char* str, unsigned int c);
ZEROD_MBS_API unsigned char* _mbsstr(const unsigned char* str, const unsigned char* sub);
ZEROD_MBS_API unsigned char* _mbspbrk(const unsigned char* str, const unsigned char* charSet);
// Bytes of the leading characters that are (not) in the set.
ZEROD_MBS_API size_t _mbsspn(const unsigned char* str, const unsigned char* charSet);
ZEROD_MBS_API size_t _mbscspn(const unsigned char* str, const unsigned char* charSet);
// The first character past the leading characters that are in the set; null when all are.
ZEROD_MBS_API unsigned char* _mbsspnp(const unsigned char* str, const unsigned char* charSet);

// In place; the string is returned.
ZEROD_MBS_API unsigned char* _mbslwr(unsigned char* str);
ZEROD_MBS_API unsigned char* _mbsupr(unsigned char* str);
ZEROD_MBS_API unsigned char* _mbsrev(unsigned char* str);

// Character by character: plain, single-byte letters folded to lower case, and the
// collation of the C locale (character order).
ZEROD_MBS_API int _mbscmp(const unsigned char* a, const unsigned char* b);
ZEROD_MBS_API int _mbsicmp(const unsigned char* a, const unsigned char* b);
ZEROD_MBS_API int _mbscoll(const unsigned char* a, const unsigned char* b);
ZEROD_MBS_API int _mbsicoll(const unsigned char* a, const unsigned char* b);
