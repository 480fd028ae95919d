// Directories and file attributes.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "advapi32.h"
#include "path.h"

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Maps the path; false (with ERROR_PATH_NOT_FOUND or ERROR_INVALID_PARAMETER) for none.
bool MapGivenPath(LPCSTR windowsPath, std::string* path) {
  if (!windowsPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *path = zerod::MapPath(windowsPath);
  if (path->empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

ZEROD_WINAPI DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  std::string path;
  if (!MapGivenPath(fileName, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    SetLastError(zerod::ErrorFromErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (info.st_mode & kWriteBits) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Only FILE_ATTRIBUTE_READONLY of a file has an effect: it takes away every write bit, and
// clearing it gives the owner write access back. The other attributes are accepted.
ZEROD_WINAPI BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  std::string path;
  if (!MapGivenPath(fileName, &path)) return FALSE;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    SetLastError(zerod::ErrorFromErrno(errno, path));
    return FALSE;
  }
  if (S_ISDIR(info.st_mode)) return TRUE;
  mode_t mode = info.st_mode & 07777;
  if (attributes & FILE_ATTRIBUTE_READONLY)
    mode &= ~kWriteBits;
  else if (!(mode & kWriteBits))
    mode |= S_IWUSR;
  if (mode != (info.st_mode & 07777) && chmod(path.c_str(), mode) != 0) {
    SetLastError(zerod::ErrorFromErrno(errno, path));
    return FALSE;
  }
  return TRUE;
}

// A mandatory label in the security attributes is recorded on the new directory (see
// win_module.h); the rest of a descriptor has no effect.
ZEROD_WINAPI BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes) {
  std::string path;
  if (!MapGivenPath(pathName, &path)) return FALSE;
  std::string label;
  DWORD error = ERROR_SUCCESS;
  if (attributes && attributes->lpSecurityDescriptor &&
      !zerod::MandatoryLabelText(attributes->lpSecurityDescriptor, &label, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (mkdir(path.c_str(), 0777) != 0) {
    const int failure = errno;
    SetLastError(failure == EEXIST   ? ERROR_ALREADY_EXISTS
                 : failure == ENOENT ? ERROR_PATH_NOT_FOUND
                                     : zerod::ErrorFromErrno(failure, path));
    return FALSE;
  }
  if (!label.empty() &&
      setxattr(path.c_str(), zerod::kLabelAttribute, label.data(), label.size(), 0) != 0 &&
      errno != ENOTSUP) {
    const int failure = errno;
    rmdir(path.c_str());
    SetLastError(zerod::ErrorFromErrno(failure, path));
    return FALSE;
  }
  return TRUE;
}

ZEROD_WINAPI BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
  std::string path;
  if (!MapGivenPath(pathName, &path)) return FALSE;
  if (rmdir(path.c_str()) != 0) {
    const int error = errno;
    struct stat info;
    const bool isFile = error == ENOTDIR && stat(path.c_str(), &info) == 0;
    SetLastError(isFile                                  ? ERROR_DIRECTORY
                 : error == EEXIST || error == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY
                                                         : zerod::ErrorFromErrno(error, path));
    return FALSE;
  }
  return TRUE;
}
