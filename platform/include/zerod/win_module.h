// Dynamic loading, and the functions of the built-in shell32 and advapi32 modules.
#pragma once

#include "win_base.h"

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

ZEROD_WINAPI HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
ZEROD_WINAPI HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
ZEROD_WINAPI FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
ZEROD_WINAPI BOOL WINAPI FreeLibrary(HMODULE module);
ZEROD_WINAPI DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
ZEROD_WINAPI HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

// shell32
ZEROD_WINAPI int WINAPI SHCreateDirectoryExA(HWND window, LPCSTR path,
                                             const SECURITY_ATTRIBUTES* attributes);

// advapi32: security descriptors (a label ACL is recorded beside the directory it is given to)
#define SDDL_REVISION_1 1
#define SECURITY_DESCRIPTOR_REVISION 1
struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
typedef ACL* PACL;
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PVOID Owner;
  PVOID Group;
  PACL Sacl;
  PACL Dacl;
};
typedef PVOID PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

typedef ULONG* PULONG;

ZEROD_WINAPI BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR stringDescriptor, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG length);
ZEROD_WINAPI BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor,
                                                   LPBOOL saclPresent, PACL* sacl,
                                                   LPBOOL saclDefaulted);
ZEROD_WINAPI BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                                      DWORD revision);
ZEROD_WINAPI BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor,
                                                   BOOL saclPresent, PACL sacl,
                                                   BOOL saclDefaulted);

// user32: a string resource of a module, converted to the ANSI code page and cut to fit;
// the number of bytes copied, 0 when the string is missing or empty.
ZEROD_WINAPI int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
