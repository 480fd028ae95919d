// The substitute notification library: records every record it is asked to show (see
// GlxNotiRecords.h) instead of showing a page. GLXNOTI_WITHOUT_DESTROY_WINDOW builds the
// variant that lacks "glxnoti_destroy_window".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "substitutes/glxnoti/GlxNotiRecords.h"

#if defined(_WIN32)
#define GLXNOTI_EXPORT extern "C" __declspec(dllexport)
#else
#define GLXNOTI_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

void Append(const void* block) {
  const char* path = getenv("ZEROD_GLXNOTI_RECORDS");
  if (!path || !*path) return;
  if (FILE* file = fopen(path, "ab")) {
    fwrite(block, 1, kGlxNotiRecordSize, file);
    fclose(file);
  }
}

void AppendMark(uint32_t mark) {
  unsigned char block[kGlxNotiRecordSize] = {};
  memcpy(block, &mark, sizeof mark);
  Append(block);
}

}  // namespace

GLXNOTI_EXPORT int glxnoti_show_a(void* record) {
  if (!record) return -1;
  Append(record);
  const char* result = getenv("ZEROD_GLXNOTI_RESULT");
  return result && *result ? static_cast<int>(strtol(result, nullptr, 10)) : 1;
}

GLXNOTI_EXPORT void glxnoti_destroy(void) { AppendMark(kGlxNotiDestroyMark); }

#ifndef GLXNOTI_WITHOUT_DESTROY_WINDOW
GLXNOTI_EXPORT void glxnoti_destroy_window(void) { AppendMark(kGlxNotiDestroyWindowMark); }
#endif
