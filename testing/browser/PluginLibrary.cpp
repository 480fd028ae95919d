// Loading a plug-in library through its exports.
#include <windows.h>

#include "testing/browser/ScriptedBrowser.h"

namespace {
template <class F>
F Export(HMODULE hModule, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, name)));
}
}  // namespace

NPError CScriptedBrowser::LoadPlugin(const std::string& path) {
  if (m_hPluginLibrary || m_bPluginReady) return NPERR_GENERIC_ERROR;
  HMODULE hModule = LoadLibraryA(path.c_str());
  if (!hModule) return NPERR_MODULE_LOAD_FAILED_ERROR;
  auto getEntryPoints = Export<NP_GetEntryPointsFunc>(hModule, "NP_GetEntryPoints");
  auto initialize = Export<NP_InitializeFunc>(hModule, "NP_Initialize");
  auto shutdown = Export<NP_ShutdownFunc>(hModule, "NP_Shutdown");
  m_hPluginLibrary = hModule;
  m_pfnUnloadLibrary = [](void* h) { FreeLibrary(static_cast<HMODULE>(h)); };
  if (!getEntryPoints || !initialize || !shutdown) {
    FreeLibrary(hModule);
    m_hPluginLibrary = nullptr;
    return NPERR_INVALID_PLUGIN_ERROR;
  }
  const NPError result = AttachPlugin(getEntryPoints, initialize, shutdown);
  if (result != NPERR_NO_ERROR) {
    FreeLibrary(hModule);
    m_hPluginLibrary = nullptr;
  }
  return result;
}

