// A second process for the file tests: opens, holds, locks and appends through the layer.
//   open PATH ACCESS SHARE       open (OPEN_ALWAYS), print the last error, exit 0 when opened
//   hold PATH ACCESS SHARE       like open, then keep the handle until standard input ends
//   lock PATH                    lock the whole file exclusively, print "locked", wait as hold
//   append PATH COUNT TAG LIMIT  append COUNT records "TAG:i" as one unit each: lock, empty the
//                                file when larger than LIMIT, write length and bytes, unlock
// ACCESS and SHARE are hexadecimal.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: platform_file_helper open|hold PATH ACCESS SHARE\n"
               "       platform_file_helper lock PATH\n"
               "       platform_file_helper append PATH COUNT TAG LIMIT\n");
  return 2;
}

void WaitForEndOfInput() {
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
  }
}

HANDLE Open(const char* path, DWORD access, DWORD share) {
  HANDLE file =
      CreateFileA(path, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::printf("%lu\n", static_cast<unsigned long>(GetLastError()));
  std::fflush(stdout);
  return file;
}

bool AppendRecord(HANDLE file, const std::string& text, DWORD limit) {
  OVERLAPPED whole = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole)) return false;
  bool ok = true;
  if (GetFileSize(file, nullptr) > limit) {
    ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file);
  }
  const DWORD length = static_cast<DWORD>(text.size());
  DWORD written = 0;
  ok = ok && SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
       WriteFile(file, &length, sizeof length, &written, nullptr) &&
       WriteFile(file, text.data(), length, &written, nullptr);
  return UnlockFileEx(file, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const char* path = argv[2];
  if ((mode == "open" || mode == "hold") && argc == 5) {
    HANDLE file =
        Open(path, std::strtoul(argv[3], nullptr, 16), std::strtoul(argv[4], nullptr, 16));
    if (file == INVALID_HANDLE_VALUE) return 1;
    if (mode == "hold") WaitForEndOfInput();
    CloseHandle(file);
    return 0;
  }
  if (mode == "lock" && argc == 3) {
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole = {};
    if (file == INVALID_HANDLE_VALUE ||
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole)) {
      std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    WaitForEndOfInput();
    CloseHandle(file);
    return 0;
  }
  if (mode == "append" && argc == 6) {
    const long count = std::strtol(argv[3], nullptr, 10);
    const DWORD limit = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
    for (long i = 0; i < count; ++i) {
      // Opened and closed for every record, as the log does.
      HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "open failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
      }
      const bool ok = AppendRecord(file, std::string(argv[4]) + ":" + std::to_string(i), limit);
      CloseHandle(file);
      if (!ok) {
        std::fprintf(stderr, "append failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
      }
    }
    return 0;
  }
  return Usage();
}
