// The product's install directory, as the plug-in's modules read it.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"

// The product's install directory ("InstallPath" of HKEY_LOCAL_MACHINE
// "SOFTWARE\Kestor\VRT\Brennick 2.5"); empty when the key or value is missing. The thread's
// last error is kInstallPathError afterwards, whatever happened.
extern const DWORD kInstallPathError;
CString GetInstallPath();
