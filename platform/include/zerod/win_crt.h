// The Microsoft C run-time functions the code uses that POSIX lacks.
#pragma once

#include <cstdarg>

#include "win_base.h"

#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

extern "C" {
__attribute__((visibility("default"))) void _splitpath(const char* path, char* drive, char* dir,
                                                       char* fname, char* ext);
// Like the Microsoft one: -1 when the text does not fit (no terminator then).
__attribute__((visibility("default"))) int _vsnprintf(char* buffer, size_t count,
                                                      const char* format, va_list args);
__attribute__((visibility("default"))) int _snprintf(char* buffer, size_t count,
                                                     const char* format, ...)
    __attribute__((format(printf, 3, 4)));
__attribute__((visibility("default"))) int _stricmp(const char* a, const char* b);
__attribute__((visibility("default"))) int _strnicmp(const char* a, const char* b, size_t n);
}
