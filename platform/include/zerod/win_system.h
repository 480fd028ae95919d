// Memory, time, environment, version, folders and language of the machine.
#pragma once

#include "win_base.h"

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
ZEROD_WINAPI HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
ZEROD_WINAPI HLOCAL WINAPI LocalFree(HLOCAL mem);
ZEROD_WINAPI LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
ZEROD_WINAPI void WINAPI CoTaskMemFree(LPVOID mem);

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
ZEROD_WINAPI void WINAPI GetLocalTime(LPSYSTEMTIME time);
ZEROD_WINAPI DWORD WINAPI GetTickCount(void);

ZEROD_WINAPI DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
ZEROD_WINAPI BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOEXA* LPOSVERSIONINFOEXA;
ZEROD_WINAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

ZEROD_WINAPI UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);

// {A520A1A4-1780-4FF6-BD18-167343C5AF16}
extern "C" __attribute__((visibility("default"))) const KNOWNFOLDERID FOLDERID_LocalAppDataLow;
ZEROD_WINAPI HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token,
                                                 PWSTR* path);

ZEROD_WINAPI LANGID WINAPI GetUserDefaultLangID(void);
ZEROD_WINAPI LANGID WINAPI GetSystemDefaultLangID(void);
