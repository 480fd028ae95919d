// Dynamic loading, and the functions of the built-in shell32 and advapi32 modules.
//
// A name ending in ".dll" (any case) loads the ".so" of the same base name, a name without an
// extension gets ".so"; the path is mapped like a file path. A name without a directory is
// looked for beside the main program, then where the dynamic loader looks. "shell32.dll" and
// "advapi32.dll" (any case, in any directory; ".dll" may be left out) are built into the
// layer. GetModuleFileNameA gives a full path in Windows form, every '/' turned into '\'.
#pragma once

#include "win_base.h"

#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

ZEROD_WINAPI HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
ZEROD_WINAPI HMODULE WINAPI LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
ZEROD_WINAPI FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
ZEROD_WINAPI BOOL WINAPI FreeLibrary(HMODULE module);
ZEROD_WINAPI DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
ZEROD_WINAPI HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `moduleName` is an address inside the module
// (a function or variable of it): the way a library finds its own handle.
ZEROD_WINAPI BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);

// shell32
ZEROD_WINAPI int WINAPI SHCreateDirectoryExA(HWND window, LPCSTR path,
                                             const SECURITY_ATTRIBUTES* attributes);

// advapi32: security descriptors. Of the descriptor strings the system ACL part is read
// ("S:" with optional flags P, AI, AR and mandatory label ACEs "(ML;flags;rights;;;sid)").
// CreateDirectoryA and SHCreateDirectoryExA record a mandatory label of the security
// attributes they get on the new directory, as its extended attribute "user.zerod.label"
// holding the label in that string form, e.g. "S:(ML;;NW;;;LW)" (file systems without
// extended attributes keep no label, as Windows' without security do).
#define SDDL_REVISION_1 1
#define SECURITY_DESCRIPTOR_REVISION 1
#define ERROR_INVALID_ACL 1336L
#define ERROR_UNKNOWN_REVISION 1305L
#define SE_SACL_PRESENT 0x0010
#define SE_SACL_DEFAULTED 0x0020
#define SE_SACL_AUTO_INHERIT_REQ 0x0200
#define SE_SACL_AUTO_INHERITED 0x0800
#define SE_SACL_PROTECTED 0x2000
#define SE_SELF_RELATIVE 0x8000
#define ACL_REVISION 2
#define SYSTEM_MANDATORY_LABEL_ACE_TYPE 0x11
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10
#define SYSTEM_MANDATORY_LABEL_NO_WRITE_UP 0x1
#define SYSTEM_MANDATORY_LABEL_NO_READ_UP 0x2
#define SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP 0x4
#define SECURITY_MANDATORY_UNTRUSTED_RID 0x00000000L
#define SECURITY_MANDATORY_LOW_RID 0x00001000L
#define SECURITY_MANDATORY_MEDIUM_RID 0x00002000L
#define SECURITY_MANDATORY_MEDIUM_PLUS_RID 0x00002100L
#define SECURITY_MANDATORY_HIGH_RID 0x00003000L
#define SECURITY_MANDATORY_SYSTEM_RID 0x00004000L
typedef DWORD ACCESS_MASK;
struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
typedef PVOID PSID;
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
struct SYSTEM_MANDATORY_LABEL_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};
// The self-relative form: offsets from the start of the descriptor instead of pointers.
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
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
                                                   BOOL saclPresent, PACL sacl, BOOL saclDefaulted);

// user32: a string resource of a module, converted to the ANSI code page and cut to fit;
// the number of bytes copied, 0 when the string is missing or empty.
ZEROD_WINAPI int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
