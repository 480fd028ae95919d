// The library's exports and its attach hook.
#include "zerod25od/zerod25od.h"

#include "diagnostics/LogReport.h"
#include "zerod25od/EntryGuard.h"
#include "zerod25od/NetscapeFunction.h"
#include "zerod25od/PluginFunction.h"
#include "zerod25od/zerod25odRegistration.h"

HINSTANCE g_pPluginModuleHandle = NULL;

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  (void)lpvReserved;
  if (fdwReason == DLL_PROCESS_ATTACH) g_pPluginModuleHandle = hinstDLL;
  return TRUE;
}
#else
// The dynamic loader runs this when it attaches the library to the process.
__attribute__((constructor)) static void AttachPluginModule() {
  g_pPluginModuleHandle = ZerodModuleFromAddress(&g_pPluginModuleHandle);
}
#endif

NPError NP_OSCALL NP_GetEntryPoints(NPPluginFuncs* aNPPFuncs) {
  return GuardNPError("NP_GetEntryPoints", [&]() -> NPError {
    if (aNPPFuncs == NULL) {
      LOG_ASSERT(aNPPFuncs);
      return NPERR_INVALID_FUNCTABLE_ERROR;
    }
    FillPluginFuncs(aNPPFuncs);
    return NPERR_NO_ERROR;
  });
}

NPError NP_OSCALL NP_Initialize(NPNetscapeFuncs* aNPNFuncs) {
  return GuardNPError("NP_Initialize", [&]() -> NPError { return CopyNetscapeFuncs(aNPNFuncs); });
}

NPError NP_OSCALL NP_Shutdown(void) {
  return GuardNPError("NP_Shutdown", []() -> NPError {
    FreeNetscapeFuncs();
    return NPERR_NO_ERROR;
  });
}

HRESULT WINAPI DllRegisterServer(void) {
  return GuardEntry<HRESULT>("DllRegisterServer", S_FALSE,
                             [] { return RegisterMozillaPlugin(g_pPluginModuleHandle); });
}

HRESULT WINAPI DllUnregisterServer(void) {
  return GuardEntry<HRESULT>("DllUnregisterServer", S_FALSE,
                             [] { return UnregisterMozillaPlugin(g_pPluginModuleHandle); });
}
