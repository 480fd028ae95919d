// Windows paths on the POSIX file system, and Windows error codes for file-system failures.
#pragma once

#include <windows.h>

#include <string>

namespace zerod {

// Maps a Windows path to the file system: every `\` (not the trail byte of a double-byte
// character of the ANSI code page) becomes `/`, and a drive prefix "X:" is
// replaced by the setting ZEROD_DRIVE_X when it is set (else dropped, so "C:\a" is "/a").
// Other paths, relative ones included, keep their bytes.
std::string MapPath(const char* windowsPath);

// The Windows form of a file-system path: every `/` becomes `\`.
std::string ToWindowsPath(const std::string& posixPath);

// The Windows error for a failed file-system call on `posixPath`: ENOENT is
// ERROR_FILE_NOT_FOUND when the parent directory exists and ERROR_PATH_NOT_FOUND when not.
DWORD ErrorFromErrno(int error, const std::string& posixPath);

// Whether the directory part of `posixPath` exists as a directory.
bool ParentDirectoryExists(const std::string& posixPath);

}  // namespace zerod
