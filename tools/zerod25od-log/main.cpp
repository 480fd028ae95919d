// zerod25od-log: prints the records of the plug-in's scrambled log file, one line each.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"

namespace {

const char kUsage[] =
    "usage: zerod25od-log [--follow] [FILE]\n"
    "       zerod25od-log --path\n"
    "\n"
    "Prints every record of a zerod25od log file as one line (control characters shown as\n"
    "\\n, \\r, \\t or \\xNN). Without FILE, reads this user's log where the plug-in writes it.\n"
    "\n"
    "  --path      print the default log file path and exit\n"
    "  --follow    keep reading as records are appended (Ctrl-C ends)\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 every record read; 1 the file is missing or unreadable; 2 usage;\n"
    "3 the file ends in a torn or corrupt record (reported on standard error; every record\n"
    "before it is printed).\n";

std::string HostPath(const char* windowsPath) {
  std::string path(windowsPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Reads the file from `offset`; false when it cannot be opened or read.
bool ReadFrom(const char* path, size_t offset, std::string& bytes, size_t& fileSize) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  fileSize = GetFileSize(h, NULL);
  bool ok = true;
  if (offset <= fileSize) {
    SetFilePointer(h, static_cast<LONG>(offset), NULL, FILE_BEGIN);
    char buffer[65536];
    DWORD n = 0;
    while ((ok = ReadFile(h, buffer, sizeof(buffer), &n, NULL)) && n > 0) bytes.append(buffer, n);
  }
  CloseHandle(h);
  return ok;
}

void PrintLine(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 1);
  for (unsigned char c : line) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\n';
  fwrite(out.data(), 1, out.size(), stdout);
}

int Follow(const char* path) {
  size_t offset = 0;
  bool missingReported = false;
  for (;;) {
    std::string bytes;
    size_t fileSize = 0;
    if (!ReadFrom(path, offset, bytes, fileSize)) {
      if (!missingReported) fprintf(stderr, "zerod25od-log: waiting for %s\n", path);
      missingReported = true;
    } else {
      if (fileSize < offset) offset = 0;  // emptied at its size limit: start again
      const LogDecodeResult result = DecodeLogRecords(bytes);
      for (const std::string& line : result.lines) PrintLine(line);
      fflush(stdout);
      offset += result.consumed;
      if (result.corrupt) {
        fprintf(stderr, "zerod25od-log: corrupt record at offset %zu\n", offset);
        return 3;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool follow = false;
  bool printPath = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    } else if (strcmp(arg, "--follow") == 0 || strcmp(arg, "-f") == 0) {
      follow = true;
    } else if (strcmp(arg, "--path") == 0) {
      printPath = true;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      fprintf(stderr, "zerod25od-log: unknown option %s\n%s", arg, kUsage);
      return 2;
    } else if (file == nullptr) {
      file = arg;
    } else {
      fprintf(stderr, "zerod25od-log: more than one FILE\n%s", kUsage);
      return 2;
    }
  }

  char defaultPath[MAX_PATH];
  GetLogFilePath(defaultPath);
  if (printPath) {
    if (file != nullptr || follow) {
      fprintf(stderr, "zerod25od-log: --path takes no other argument\n");
      return 2;
    }
    printf("%s\n", HostPath(defaultPath).c_str());
    return 0;
  }
  const char* path = file != nullptr ? file : defaultPath;
  if (follow) return Follow(path);

  std::string bytes;
  size_t fileSize = 0;
  if (!ReadFrom(path, 0, bytes, fileSize)) {
    const DWORD error = GetLastError();
    fprintf(stderr, "zerod25od-log: cannot read %s: %s (Windows error %u)\n",
            HostPath(path).c_str(),
            error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such file"
            : error == ERROR_ACCESS_DENIED                                 ? "access denied"
                                                                           : "read failed",
            static_cast<unsigned>(error));
    return 1;
  }
  const LogDecodeResult result = DecodeLogRecords(bytes);
  for (const std::string& line : result.lines) PrintLine(line);
  if (result.consumed < bytes.size()) {
    fprintf(stderr, "zerod25od-log: %s record at offset %zu (%zu bytes left unread)\n",
            result.corrupt ? "corrupt" : "torn last", result.consumed,
            bytes.size() - result.consumed);
    return 3;
  }
  return 0;
}
