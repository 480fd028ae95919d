// The plug-in's registration for Mozilla-family browsers (DllRegisterServer and
// DllUnregisterServer), and the version resource's strings it is built from.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"

// The vendor's plug-in ID prefix: the plug-in ID is this prefix and the plug-in's short name.
extern const char kPluginIdPrefix[];

// What registration writes, built before writing; each field zero-terminated, cut to 259
// characters.
const size_t kRegistrationFieldSize = 260;
struct RegistrationInfo {
  char szPluginId[kRegistrationFieldSize];     // kPluginIdPrefix and the short name
  char szShortName[kRegistrationFieldSize];    // the MIME type after its last "/"
  char szPath[kRegistrationFieldSize];         // install directory\short name.dll
  char szXptPath[kRegistrationFieldSize];      // install directory\short name.xpt (not written)
  char szProductName[kRegistrationFieldSize];  // "Paxwell"
  char szVendor[kRegistrationFieldSize];       // "Kestor, Inc."
  char szDescription[kRegistrationFieldSize];  // "Paxwell"
  char szVersion[kRegistrationFieldSize];      // empty
  char szMimeType[kRegistrationFieldSize];     // the version resource's "MIMEType"
};

// A string of the file's version resource, in the language of its first translation entry
// (without one: the user's default language and code page 04B0); empty when there is none.
CString GetVersionString(LPCSTR pszFile, LPCSTR pszName);

// Fills the record from the install directory and the version resource of the module's file.
// FALSE when the module names no MIME type (nothing to register); the other fields are filled
// all the same.
BOOL BuildRegistrationInfo(HMODULE hModule, RegistrationInfo* pInfo);

// Creates or opens the plug-in's three keys below "Software\MozillaPlugins" of the root and
// sets their values; FALSE at the first key or value that fails.
BOOL WriteMozillaPluginKeys(const RegistrationInfo& info, HKEY hRoot);

// Deletes the key and everything below it, depth first; FALSE (and the rest left in place)
// when a key cannot be opened or deleted.
BOOL DeleteKeyRecursive(HKEY hParent, LPCSTR pszKey);

// DllRegisterServer for the module: writes the keys below HKEY_CURRENT_USER, then below
// HKEY_LOCAL_MACHINE. S_OK when both were written, otherwise S_FALSE (the machine's keys are
// not tried when the user's failed).
HRESULT RegisterMozillaPlugin(HMODULE hModule);

// DllUnregisterServer for the module: removes the plug-in ID's key with everything below it
// from both hives, skipping a hive where it cannot be opened. S_OK, or S_FALSE when the
// record cannot be built.
HRESULT UnregisterMozillaPlugin(HMODULE hModule);
