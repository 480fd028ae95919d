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
// Answers from ZEROD_WINVER ("major.minor.build", default 6.1.7601), ZEROD_PLATFORM_ID (default 2)
// and ZEROD_PRODUCT_TYPE (1-3, default 1). The structure is chosen by dwOSVersionInfoSize;
// ZEROD_VERSIONEX_FAIL=1 refuses the extended one with ERROR_INVALID_PARAMETER.
ZEROD_WINAPI BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

// ZEROD_WINDOWS_DIR, by default $XDG_DATA_HOME/zerod25od/Windows (~/.local/share/...);
// set but empty: fails with ERROR_PATH_NOT_FOUND.
ZEROD_WINAPI UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);

// {A520A1A4-1780-4FF6-BD18-167343C5AF16}
extern "C" __attribute__((visibility("default"))) const KNOWNFOLDERID FOLDERID_LocalAppDataLow;
// Knows FOLDERID_LocalAppDataLow: ZEROD_LOCALAPPDATALOW, by default
// $XDG_DATA_HOME/zerod25od/LocalLow; set but empty: E_FAIL. Free the path with CoTaskMemFree.
#define KF_FLAG_DEFAULT 0x00000000
ZEROD_WINAPI HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token,
                                                 PWSTR* path);

#define LANG_CHINESE 0x04
#define LANG_ENGLISH 0x09
#define LANG_JAPANESE 0x11
#define LANG_KOREAN 0x12
#define SUBLANG_ENGLISH_US 0x01
#define SUBLANG_KOREAN 0x01
#define SUBLANG_CHINESE_TRADITIONAL 0x01
#define SUBLANG_CHINESE_SIMPLIFIED 0x02

// ZEROD_LANGID (hexadecimal), else from LANG: ko 0x0412, ja 0x0411, zh_CN 0x0804, zh_TW 0x0404,
// otherwise 0x0409.
ZEROD_WINAPI LANGID WINAPI GetUserDefaultLangID(void);
ZEROD_WINAPI LANGID WINAPI GetSystemDefaultLangID(void);
