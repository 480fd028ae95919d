// The plug-in library: its module handle, the browser's function table and the exports
// (NP_GetEntryPoints, NP_Initialize, NP_Shutdown, DllRegisterServer, DllUnregisterServer).
#pragma once

#include <windows.h>

#include "npapi/npfunctions.h"

#if defined(_WIN32)
#define ZEROD25OD_EXPORT extern "C"  // zerod25od.def names the exports
#else
#define ZEROD25OD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The library's own module handle, stored when the library is attached to the process.
extern HINSTANCE g_pPluginModuleHandle;

// The plug-in's copy of the browser's function table (NetscapeFunction); null before
// NP_Initialize and after NP_Shutdown.
extern NPNetscapeFuncs* g_pNPNFuncs;

ZEROD25OD_EXPORT NPError NP_OSCALL NP_GetEntryPoints(NPPluginFuncs* aNPPFuncs);
ZEROD25OD_EXPORT NPError NP_OSCALL NP_Initialize(NPNetscapeFuncs* aNPNFuncs);
ZEROD25OD_EXPORT NPError NP_OSCALL NP_Shutdown(void);

// Registration for Mozilla-family browsers (zerod25odUtil): S_OK, or S_FALSE when a hive
// could not be written (register) or the plug-in names no MIME type.
ZEROD25OD_EXPORT HRESULT WINAPI DllRegisterServer(void);
ZEROD25OD_EXPORT HRESULT WINAPI DllUnregisterServer(void);
