// Code-page conversions and the lead-byte rules of the configured ANSI code page.
#pragma once

#include "win_base.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// The ANSI code page: setting ZEROD_ACP (1252, 932, 936, 949, 950), else from LANG.
// 1252 has no best-fit mapping: characters outside a code page become the default character.

ZEROD_WINAPI UINT WINAPI GetACP(void);
ZEROD_WINAPI BOOL WINAPI IsDBCSLeadByte(BYTE testChar);
ZEROD_WINAPI BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE testChar);
ZEROD_WINAPI int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte,
                                            int multiByteLength, LPWSTR wide, int wideLength);
ZEROD_WINAPI int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide,
                                            int wideLength, LPSTR multiByte, int multiByteLength,
                                            LPCSTR defaultChar, LPBOOL usedDefaultChar);
ZEROD_WINAPI LPSTR WINAPI CharNextA(LPCSTR current);
ZEROD_WINAPI LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current);
ZEROD_WINAPI int WINAPI lstrlenA(LPCSTR text);
ZEROD_WINAPI int WINAPI lstrlenW(LPCWSTR text);
ZEROD_WINAPI LPSTR WINAPI lstrcpynA(LPSTR dest, LPCSTR source, int maxLength);
ZEROD_WINAPI int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b);
ZEROD_WINAPI BOOL WINAPI IsBadStringPtrA(LPCSTR text, UINT_PTR maxLength);
#define lstrlen lstrlenA
#define lstrcpyn lstrcpynA
#define lstrcmpi lstrcmpiA
#define IsBadStringPtr IsBadStringPtrA
