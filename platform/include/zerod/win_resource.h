// Resources of a module: the string tables and the version resource that the build
// compiles from resources/*.rc into the module.
//
// A module carries its resources as one directory, exported under the name
// ZEROD_RESOURCE_DIRECTORY_SYMBOL; the functions below find it through the module handle (null:
// the main program). Names and types are MAKEINTRESOURCE identifiers or texts (compared without
// case; "#123" stands for the identifier 123).
//
// Language choice: FindResourceExA looks for exactly the language given, except for
// MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), which (like FindResourceA) takes the first of:
// the neutral language, the user's default language (GetUserDefaultLangID), its primary
// language with SUBLANG_DEFAULT, English (0x0409), the first language the module has.
//
// Failures: null with ERROR_INVALID_HANDLE (not a module), ERROR_RESOURCE_DATA_NOT_FOUND
// (a module without resources), ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND
// or ERROR_RESOURCE_LANG_NOT_FOUND.
#pragma once

#include "win_base.h"

#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_VERSION MAKEINTRESOURCEA(16)

ZEROD_WINAPI HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
ZEROD_WINAPI HRSRC WINAPI FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The resource's data, valid while the module is loaded; LockResource gives its address.
ZEROD_WINAPI HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
ZEROD_WINAPI LPVOID WINAPI LockResource(HGLOBAL data);
ZEROD_WINAPI DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);

// The handle of the module holding `address` (a function or variable of it), as
// GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) gives it: what Windows hands DllMain. Works in
// a constructor of the module while it is being loaded; the main program's code gets the main
// program's handle. Null with ERROR_MOD_NOT_FOUND when the address lies in no module.
//   HINSTANCE g_pPluginModuleHandle;
//   __attribute__((constructor)) static void Attach() {
//     g_pPluginModuleHandle = ZerodModuleFromAddress(&g_pPluginModuleHandle);
//   }
ZEROD_WINAPI HMODULE WINAPI ZerodModuleFromAddress(const void* address);

// The directory that the resource compiler (resources/) writes into a module. Entries are
// sorted by type, name and language: identifiers in ascending order after the texts.
struct ZerodResourceEntry {
  LPCSTR type;  // MAKEINTRESOURCE identifier or upper-case text
  LPCSTR name;
  WORD language;
  const void* data;
  DWORD size;
};

struct ZerodResourceDirectory {
  DWORD count;
  const ZerodResourceEntry* entries;
};

#define ZEROD_RESOURCE_DIRECTORY_SYMBOL "zerod_resource_directory"
