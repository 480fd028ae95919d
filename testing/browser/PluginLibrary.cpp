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

NPError CScriptedBrowser::AttachPlugin(NP_GetEntryPointsFunc getEntryPoints,
                                       NP_InitializeFunc initialize, NP_ShutdownFunc shutdown) {
  if (m_bPluginReady) return NPERR_GENERIC_ERROR;
  m_pluginFuncs = NPPluginFuncs{};
  m_pluginFuncs.size = sizeof(NPPluginFuncs);
  NPError result = getEntryPoints(&m_pluginFuncs);
  if (result == NPERR_NO_ERROR) {
    result = initialize(Table());
    if (result != NPERR_NO_ERROR) shutdown();  // lets the plug-in free what it allocated
  }
  if (result != NPERR_NO_ERROR) {
    m_pluginFuncs = NPPluginFuncs{};
    return result;
  }
  m_pfnShutdown = shutdown;
  m_bPluginReady = true;
  return NPERR_NO_ERROR;
}

NPError CScriptedBrowser::ShutdownPlugin() {
  for (auto& instance : m_instances)
    if (instance->IsAlive() && instance->Element()) instance->Destroy();
  NPError result = NPERR_NO_ERROR;
  if (m_bPluginReady && m_pfnShutdown) result = m_pfnShutdown();
  m_bPluginReady = false;
  m_pfnShutdown = nullptr;
  m_pluginFuncs = NPPluginFuncs{};
  if (m_hPluginLibrary) {
    // Objects of the library that are still alive can no longer be deallocated.
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      for (auto& [pObject, info] : m_pluginObjects)
        if (info.nPluginRefs == 0 && info.nBrowserRefs > 0)
          AddError(Describe(pObject) + " is alive when its library unloads");
    }
    FreeLibrary(static_cast<HMODULE>(m_hPluginLibrary));
    m_hPluginLibrary = nullptr;
  }
  return result;
}
