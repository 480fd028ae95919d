// The built-in shell32: SHCreateDirectoryExA.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "X:\..." or "\..." (and "/..." as the POSIX form); "X:name" and "name" are relative.
bool IsFullPath(const char* path) {
  if (IsSeparator(path[0])) return true;
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         IsSeparator(path[2]);
}

// Makes sure `directory` exists as a directory, creating it with `attributes` when missing.
DWORD EnsureDirectory(const std::string& directory, const SECURITY_ATTRIBUTES* attributes) {
  const DWORD found = GetFileAttributesA(directory.c_str());
  if (found != INVALID_FILE_ATTRIBUTES)
    return (found & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  if (CreateDirectoryA(directory.c_str(), const_cast<SECURITY_ATTRIBUTES*>(attributes)))
    return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;  // made meanwhile
}

int Result(DWORD error) {
  SetLastError(error);
  return static_cast<int>(error);
}

}  // namespace

// Creates the directory and every missing one above it, each with `attributes`.
ZEROD_WINAPI int WINAPI SHCreateDirectoryExA(HWND window, LPCSTR path,
                                             const SECURITY_ATTRIBUTES* attributes) {
  (void)window;
  if (!path || !IsFullPath(path)) return Result(ERROR_BAD_PATHNAME);
  if (std::strlen(path) >= MAX_PATH) return Result(ERROR_FILENAME_EXCED_RANGE);
  const DWORD found = GetFileAttributesA(path);
  if (found != INVALID_FILE_ATTRIBUTES)
    return Result((found & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);

  // Every prefix that ends before a separator, from the top; the root and a drive need none.
  const char* rootEnd = path + (path[1] == ':' ? 3 : 1);
  for (const char* at = rootEnd; *at; at = CharNextA(at)) {
    if (!IsSeparator(*at) || IsSeparator(at[-1])) continue;
    const DWORD error = EnsureDirectory(std::string(path, at), attributes);
    if (error != ERROR_SUCCESS) return Result(error);
  }
  const DWORD error = EnsureDirectory(path, attributes);
  return Result(error);
}
