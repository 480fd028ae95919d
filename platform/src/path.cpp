#include "path.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zerod {

std::string MapPath(const char* windowsPath) {
  std::string path = windowsPath ? windowsPath : "";
  const UINT codePage = GetACP();
  for (size_t i = 0; i < path.size(); ++i) {
    const BYTE c = static_cast<BYTE>(path[i]);
    if (c == '\\')
      path[i] = '/';
    else if (c >= 0x80 && IsDBCSLeadByteEx(codePage, c))
      ++i;  // a trail byte 0x5C of a double-byte character is no separator
  }
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
    return path;

  std::string setting = "ZEROD_DRIVE_";
  setting += static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  const char* root = std::getenv(setting.c_str());
  std::string mapped = root ? root : "";
  while (!mapped.empty() && mapped.back() == '/') mapped.pop_back();
  if (path.size() == 2 || path[2] != '/') mapped += '/';
  mapped.append(path, 2, std::string::npos);
  return mapped;
}

std::string ToWindowsPath(const std::string& posixPath) {
  std::string path = posixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

bool ParentDirectoryExists(const std::string& posixPath) {
  std::string parent = posixPath;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return true;  // the current directory
  parent.resize(slash == 0 ? 1 : slash);
  struct stat info;
  return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

DWORD ErrorFromErrno(int error, const std::string& posixPath) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ParentDirectoryExists(posixPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EAGAIN:
      return ERROR_LOCK_VIOLATION;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace zerod
