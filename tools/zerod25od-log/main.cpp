// zerod25od-log: prints the records of the plug-in's scrambled log file, one line each.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics/LogRecord.h"
#include "diagnostics/LogReport.h"
#include "tools/common/ToolCli.h"

namespace {

const char kTool[] = "zerod25od-log";

const char kUsage[] =
    "usage: zerod25od-log [--follow] [FILE]\n"
    "       zerod25od-log --path\n"
    "\n"
    "Prints every record of a zerod25od log file as one line (control characters shown as\n"
    "\\n, \\r, \\t or \\xNN). Without FILE, reads this user's log where the plug-in writes it.\n"
    "Error numbers are shown also in hexadecimal, with their names where known:\n"
    "LastError(2 = 0x00000002 ERROR_FILE_NOT_FOUND).\n"
    "\n"
    "  -p, --path      print the default log file path and exit\n"
    "  -f, --follow    keep reading as records are appended (Ctrl-C ends)\n"
    "  -h, --help      show this text\n"
    "  -V, --version   show the version\n"
    "\n"
    "Where the plug-in writes its log: on an NT workstation of version 6 or later,\n"
    "LocalAppDataLow\\Kestor\\VRT\\Brennick 2.5\\glxak.log (on POSIX the setting\n"
    "ZEROD_LOCALAPPDATALOW moves it); elsewhere %APPDATA%\\Kestor\\VRT\\Brennick 2.5\\glxak.log;\n"
    "without either, the Windows directory (ZEROD_WINDOWS_DIR).\n"
    "\n"
    "Exit status: 0 every record read; 1 the file is missing or unreadable; 2 usage;\n"
    "3 a record is damaged or the file ends in a torn record (each reported on standard\n"
    "error; every whole record is printed).\n";

// Names of the Windows error numbers the plug-in's reports carry most.
const char* ErrorName(DWORD error) {
  switch (error) {
#define ZEROD_NAME(e) \
  case e:             \
    return #e;
    ZEROD_NAME(ERROR_SUCCESS)
    ZEROD_NAME(ERROR_INVALID_FUNCTION)
    ZEROD_NAME(ERROR_FILE_NOT_FOUND)
    ZEROD_NAME(ERROR_PATH_NOT_FOUND)
    ZEROD_NAME(ERROR_TOO_MANY_OPEN_FILES)
    ZEROD_NAME(ERROR_ACCESS_DENIED)
    ZEROD_NAME(ERROR_INVALID_HANDLE)
    ZEROD_NAME(ERROR_NOT_ENOUGH_MEMORY)
    ZEROD_NAME(ERROR_BAD_FORMAT)
    ZEROD_NAME(ERROR_INVALID_ACCESS)
    ZEROD_NAME(ERROR_INVALID_DATA)
    ZEROD_NAME(ERROR_OUTOFMEMORY)
    ZEROD_NAME(ERROR_NO_MORE_FILES)
    ZEROD_NAME(ERROR_WRITE_FAULT)
    ZEROD_NAME(ERROR_READ_FAULT)
    ZEROD_NAME(ERROR_SHARING_VIOLATION)
    ZEROD_NAME(ERROR_LOCK_VIOLATION)
    ZEROD_NAME(ERROR_HANDLE_EOF)
    ZEROD_NAME(ERROR_NOT_SUPPORTED)
    ZEROD_NAME(ERROR_FILE_EXISTS)
    ZEROD_NAME(ERROR_INVALID_PARAMETER)
    ZEROD_NAME(ERROR_DISK_FULL)
    ZEROD_NAME(ERROR_INSUFFICIENT_BUFFER)
    ZEROD_NAME(ERROR_INVALID_NAME)
    ZEROD_NAME(ERROR_MOD_NOT_FOUND)
    ZEROD_NAME(ERROR_PROC_NOT_FOUND)
    ZEROD_NAME(ERROR_NEGATIVE_SEEK)
    ZEROD_NAME(ERROR_DIR_NOT_EMPTY)
    ZEROD_NAME(ERROR_NOT_LOCKED)
    ZEROD_NAME(ERROR_BAD_PATHNAME)
    ZEROD_NAME(ERROR_ALREADY_EXISTS)
    ZEROD_NAME(ERROR_BAD_EXE_FORMAT)
    ZEROD_NAME(ERROR_ENVVAR_NOT_FOUND)
    ZEROD_NAME(ERROR_FILENAME_EXCED_RANGE)
    ZEROD_NAME(ERROR_NO_DATA)
    ZEROD_NAME(ERROR_MORE_DATA)
    ZEROD_NAME(WAIT_TIMEOUT)
    ZEROD_NAME(ERROR_NO_MORE_ITEMS)
    ZEROD_NAME(ERROR_DIRECTORY)
    ZEROD_NAME(ERROR_INVALID_FLAGS)
    ZEROD_NAME(ERROR_BADDB)
    ZEROD_NAME(ERROR_BADKEY)
    ZEROD_NAME(ERROR_CANTOPEN)
    ZEROD_NAME(ERROR_CANTREAD)
    ZEROD_NAME(ERROR_CANTWRITE)
    ZEROD_NAME(ERROR_KEY_DELETED)
    ZEROD_NAME(ERROR_NO_UNICODE_TRANSLATION)
    ZEROD_NAME(ERROR_CANCELLED)
    ZEROD_NAME(ERROR_UNKNOWN_REVISION)
    ZEROD_NAME(ERROR_INVALID_ACL)
    ZEROD_NAME(ERROR_INVALID_SECURITY_DESCR)
    ZEROD_NAME(ERROR_INVALID_WINDOW_HANDLE)
    ZEROD_NAME(ERROR_TIMEOUT)
    ZEROD_NAME(ERROR_RESOURCE_DATA_NOT_FOUND)
    ZEROD_NAME(ERROR_RESOURCE_TYPE_NOT_FOUND)
    ZEROD_NAME(ERROR_RESOURCE_NAME_NOT_FOUND)
    ZEROD_NAME(ERROR_RESOURCE_LANG_NOT_FOUND)
#undef ZEROD_NAME
  }
  return nullptr;
}

// "LastError(N)" of a line also in hexadecimal, with the name where known.
std::string ExplainLastError(const std::string& line) {
  static const char kMark[] = " : LastError(";
  const size_t mark = line.find(kMark);
  if (mark == std::string::npos) return line;
  const size_t start = mark + sizeof(kMark) - 1;
  const size_t close = line.find(')', start);
  if (close == std::string::npos || close == start) return line;
  const std::string number = line.substr(start, close - start);
  char* end = nullptr;
  const long long value = strtoll(number.c_str(), &end, 10);
  if (*end != '\0' || value < INT32_MIN || value > INT32_MAX) return line;
  const DWORD error = static_cast<DWORD>(static_cast<int32_t>(value));
  char explained[96];
  const char* name = ErrorName(error);
  snprintf(explained, sizeof(explained), "%s = 0x%08X%s%s", number.c_str(),
           static_cast<unsigned>(error), name ? " " : "", name ? name : "");
  return line.substr(0, start) + explained + line.substr(close);
}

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

void PrintLine(const std::string& record) {
  const std::string line = ExplainLastError(record);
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
      const LogScanResult result = ScanLogRecords(bytes);
      for (const std::string& line : result.lines) PrintLine(line);
      fflush(stdout);
      for (const auto& [at, length] : result.damaged)
        fprintf(stderr, "%s: damaged record at offset %zu (%zu bytes skipped)\n", kTool,
                offset + at, length);
      offset += result.consumed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Where the plug-in writes its log and which settings move it, for a log that is not there.
void ExplainWhereLogsGo(const char* defaultPath) {
  fprintf(stderr,
          "%s: the plug-in writes its log to %s (on POSIX the setting ZEROD_LOCALAPPDATALOW\n"
          "moves it; on a system other than an NT workstation of version 6 or later, APPDATA;\n"
          "without either, ZEROD_WINDOWS_DIR). Nothing has been logged there yet, or it was\n"
          "written under other settings.\n",
          kTool, HostPath(defaultPath).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool follow = false;
  bool printPath = false;
  if (std::optional<int> status = zerod_tool::ParseOptions(
          kTool, kUsage, argc, argv, "fp",
          {{"follow", no_argument, nullptr, 'f'}, {"path", no_argument, nullptr, 'p'}},
          [&](int c, const char*) -> std::optional<int> {
            (c == 'f' ? follow : printPath) = true;
            return std::nullopt;
          }))
    return *status;
  if (argc - optind > 1) return zerod_tool::UsageError(kTool, "more than one FILE");
  const char* file = optind < argc ? argv[optind] : nullptr;

  char defaultPath[MAX_PATH];
  GetLogFilePath(defaultPath);
  if (printPath) {
    if (file != nullptr || follow) return zerod_tool::UsageError(kTool, "--path takes no other argument");
    printf("%s\n", HostPath(defaultPath).c_str());
    return 0;
  }
  const char* path = file != nullptr ? file : defaultPath;
  if (follow) return Follow(path);

  std::string bytes;
  size_t fileSize = 0;
  if (!ReadFrom(path, 0, bytes, fileSize)) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    fprintf(stderr, "%s: cannot read %s: %s (Windows error %u)\n", kTool, HostPath(path).c_str(),
            missing                         ? "no such file"
            : error == ERROR_ACCESS_DENIED ? "access denied"
                                           : "read failed",
            static_cast<unsigned>(error));
    if (missing && file == nullptr) ExplainWhereLogsGo(defaultPath);
    return 1;
  }
  const LogScanResult result = ScanLogRecords(bytes);
  for (const std::string& line : result.lines) PrintLine(line);
  for (const auto& [at, length] : result.damaged)
    fprintf(stderr, "%s: damaged record at offset %zu (%zu bytes skipped)\n", kTool, at, length);
  if (result.consumed < bytes.size())
    fprintf(stderr, "%s: torn last record at offset %zu (%zu bytes left unread)\n", kTool,
            result.consumed, bytes.size() - result.consumed);
  return result.damaged.empty() && result.consumed == bytes.size() ? 0 : 3;
}
