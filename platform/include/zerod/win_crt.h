// The Microsoft C run-time functions the code uses that POSIX lacks.
#pragma once

#include <cstdarg>

#include "win_base.h"

#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256
#define _NLSCMPERROR 2147483647  // _stricmp and _strnicmp given a null pointer

extern "C" {
// Drive ("C:"), directory with its trailing separator, name, extension with its dot. Both
// separators count, double-byte characters of the ANSI code page are kept whole, and a null
// part is not written. Parts are cut to _MAX_DRIVE, _MAX_DIR, _MAX_FNAME, _MAX_EXT.
__attribute__((visibility("default"))) void _splitpath(const char* path, char* drive, char* dir,
                                                       char* fname, char* ext);
// Like the Microsoft one: the length written; when the text is exactly count bytes, count
// without a terminator; when it is longer, the first count bytes and -1 (no terminator).
__attribute__((visibility("default"))) int _vsnprintf(char* buffer, size_t count,
                                                      const char* format, va_list args);
__attribute__((visibility("default"))) int _snprintf(char* buffer, size_t count, const char* format,
                                                     ...) __attribute__((format(printf, 3, 4)));
// ASCII case-insensitive comparison: the difference of the first lower-cased bytes that differ.
__attribute__((visibility("default"))) int _stricmp(const char* a, const char* b);
__attribute__((visibility("default"))) int _strnicmp(const char* a, const char* b, size_t n);
}
