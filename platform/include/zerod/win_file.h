// Files, directories and attributes. Paths use backslashes; the layer maps them ("X:\a" is
// $ZEROD_DRIVE_X/a, or /a when that setting is unset). Share modes hold between the handles of
// every process that uses the layer. FILE_ATTRIBUTE_READONLY is a file without write bits.
#pragma once

#include "win_base.h"

#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define DELETE 0x00010000L
// Writes only at the end of the file, each one whole; no other change of the data.
#define FILE_APPEND_DATA 0x00000004
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define ERROR_NOT_LOCKED 158L

// Synchronous handles only: a given OVERLAPPED supplies the file offset of the operation.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

ZEROD_WINAPI HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                       LPSECURITY_ATTRIBUTES securityAttributes,
                                       DWORD creationDisposition, DWORD flagsAndAttributes,
                                       HANDLE templateFile);
ZEROD_WINAPI BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                  LPOVERLAPPED overlapped);
ZEROD_WINAPI BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite,
                                   LPDWORD bytesWritten, LPOVERLAPPED overlapped);
ZEROD_WINAPI DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh,
                                         DWORD moveMethod);
ZEROD_WINAPI BOOL WINAPI SetEndOfFile(HANDLE file);
ZEROD_WINAPI DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
ZEROD_WINAPI BOOL WINAPI FlushFileBuffers(HANDLE file);
ZEROD_WINAPI BOOL WINAPI DeleteFileA(LPCSTR fileName);
// Renames a file in one step (the target is replaced whole or not at all). Without
// MOVEFILE_REPLACE_EXISTING an existing target gives ERROR_ALREADY_EXISTS; a read-only or
// directory target gives ERROR_ACCESS_DENIED.
#define MOVEFILE_REPLACE_EXISTING 0x00000001
ZEROD_WINAPI BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);
ZEROD_WINAPI DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
ZEROD_WINAPI BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes);
ZEROD_WINAPI BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
ZEROD_WINAPI BOOL WINAPI RemoveDirectoryA(LPCSTR pathName);

// Byte-range locks, per handle as on Windows: other handles (of this or another process)
// conflict; they are advisory: ReadFile and WriteFile do not check them. Closing the handle or
// ending the process releases them. An exclusive lock of the whole file (offset 0, length
// 0xFFFFFFFF:0xFFFFFFFF) makes a sequence of calls one unit across processes.
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002
ZEROD_WINAPI BOOL WINAPI LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh,
                                  DWORD bytesToLockLow, DWORD bytesToLockHigh);
ZEROD_WINAPI BOOL WINAPI UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh,
                                    DWORD bytesToUnlockLow, DWORD bytesToUnlockHigh);
ZEROD_WINAPI BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesToLockLow,
                                    DWORD bytesToLockHigh, LPOVERLAPPED overlapped);
ZEROD_WINAPI BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesToUnlockLow,
                                      DWORD bytesToUnlockHigh, LPOVERLAPPED overlapped);
