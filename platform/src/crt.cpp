// The Microsoft C run-time functions the code uses that the host's C library lacks.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Copies [begin, end) into a part of _splitpath, cut to the part's size like the CRT does.
void CopyPart(char* part, size_t partSize, const char* begin, const char* end) {
  if (part == nullptr) return;
  size_t length = static_cast<size_t>(end - begin);
  if (length > partSize - 1) length = partSize - 1;
  std::memcpy(part, begin, length);
  part[length] = 0;
}

int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void _splitpath(const char* path, char* drive, char* dir,
                                                       char* fname, char* ext) {
  if (path == nullptr) path = "";
  const char* rest = path;
  if (path[0] != 0 && path[1] == ':') rest = path + 2;
  CopyPart(drive, _MAX_DRIVE, path, rest);
  // The last separator and the last dot after it; double-byte characters are stepped over,
  // so a trail byte 0x5C is no separator.
  const char* lastSeparator = nullptr;
  const char* lastDot = nullptr;
  for (const char* p = rest; *p != 0; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/') {
      lastSeparator = p;
      lastDot = nullptr;
    } else if (*p == '.') {
      lastDot = p;
    }
  }
  const char* name = lastSeparator ? lastSeparator + 1 : rest;
  const char* end = name + std::strlen(name);
  CopyPart(dir, _MAX_DIR, rest, name);
  const char* extension = lastDot ? lastDot : end;
  CopyPart(fname, _MAX_FNAME, name, extension);
  CopyPart(ext, _MAX_EXT, extension, end);
}

__attribute__((visibility("default"))) int _vsnprintf(char* buffer, size_t count,
                                                      const char* format, va_list args) {
  if (format == nullptr || (buffer == nullptr && count != 0)) return -1;
  if (buffer == nullptr) return std::vsnprintf(nullptr, 0, format, args);  // a size query
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(buffer, count, format, args);
  if (length < 0 || static_cast<size_t>(length) < count) {
    va_end(copy);
    return length;
  }
  // It does not fit: the first count bytes, no terminator.
  char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (whole == nullptr) {
    va_end(copy);
    return -1;
  }
  std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, copy);
  va_end(copy);
  if (count != 0) std::memcpy(buffer, whole, count);
  std::free(whole);
  return static_cast<size_t>(length) == count ? length : -1;
}

__attribute__((visibility("default"))) int _snprintf(char* buffer, size_t count, const char* format,
                                                     ...) {
  va_list args;
  va_start(args, format);
  const int result = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

__attribute__((visibility("default"))) int _stricmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return _NLSCMPERROR;
  return _strnicmp(a, b, static_cast<size_t>(-1));
}

__attribute__((visibility("default"))) int _strnicmp(const char* a, const char* b, size_t n) {
  if (a == nullptr || b == nullptr) return _NLSCMPERROR;
  for (size_t i = 0; i < n; ++i) {
    const int ca = FoldAscii(static_cast<unsigned char>(a[i]));
    const int cb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

}  // extern "C"
