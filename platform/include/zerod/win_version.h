// Version information of a file: the version resource (VS_VERSION_INFO) that the resource
// compiler writes into a module, read from the file itself without loading it.
//
// On POSIX a module carries the block of its VS_VERSION_INFO resource (first language) in the
// ELF section ZEROD_VERSION_SECTION as well as in its resource directory.
//
// GetFileVersionInfoSizeA: the buffer size GetFileVersionInfoA needs (more than the block: room
// for the ANSI copies of its texts); *handle is set to 0. 0 on failure, with
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND (no such file), ERROR_BAD_EXE_FORMAT (not an ELF
// file), ERROR_RESOURCE_TYPE_NOT_FOUND (no version resource) or ERROR_INVALID_DATA (a damaged
// one).
// GetFileVersionInfoA: copies the block into data. A buffer smaller than GetFileVersionInfoSizeA
// said fails with ERROR_INSUFFICIENT_BUFFER (Windows would copy a cut block silently).
// VerQueryValueA: "\" (VS_FIXEDFILEINFO, size in bytes), "\VarFileInfo\Translation" (the array
// of language and code page pairs, size in bytes), "\StringFileInfo\<lang><cp>\<name>" (the text
// in the ANSI code page, size in characters with its zero; an empty value gives "" and 0). Names
// compare without regard to ASCII case; empty path elements are skipped. A missing name gives
// FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND. Texts are converted only in a buffer filled by
// GetFileVersionInfoA (ERROR_INVALID_PARAMETER otherwise); the pointers stay valid as long as
// the buffer.
#pragma once

#include "win_base.h"

typedef UINT* PUINT;

#define ZEROD_VERSION_SECTION ".zerod_version"

#define VS_FFI_SIGNATURE 0xFEEF04BDL
#define VS_FFI_STRUCVERSION 0x00010000L
#define VS_FFI_FILEFLAGSMASK 0x0000003FL

#define VS_FF_DEBUG 0x00000001L
#define VS_FF_PRERELEASE 0x00000002L
#define VS_FF_PATCHED 0x00000004L
#define VS_FF_PRIVATEBUILD 0x00000008L
#define VS_FF_INFOINFERRED 0x00000010L
#define VS_FF_SPECIALBUILD 0x00000020L

#define VOS_UNKNOWN 0x00000000L
#define VOS_NT 0x00040000L
#define VOS__WINDOWS32 0x00000004L
#define VOS_NT_WINDOWS32 0x00040004L

#define VFT_UNKNOWN 0x00000000L
#define VFT_APP 0x00000001L
#define VFT_DLL 0x00000002L
#define VFT2_UNKNOWN 0x00000000L

// The fixed part of a version resource: the value of its root.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

ZEROD_WINAPI DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
ZEROD_WINAPI BOOL WINAPI GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length,
                                             LPVOID data);
ZEROD_WINAPI BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer,
                                        PUINT length);
