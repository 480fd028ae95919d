// The instance callbacks: argument checks and the instance's controller in pdata.
#include "zerod25od/PluginFunction.h"

#include <new>

#include "diagnostics/LogReport.h"
#include "zerod25od/EntryGuard.h"
#include "npruntimesdk/TaNpnGate.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

CMainCtrl* MainCtrlOf(NPP instance) { return static_cast<CMainCtrl*>(instance->pdata); }

// Ends the instance's controller: pdata is cleared at once; the controller goes now, or when
// the call from the browser that is in progress returns.
void DestroyMainCtrl(NPP instance) {
  CMainCtrl* pMainCtrl = MainCtrlOf(instance);
  instance->pdata = NULL;
  CMainCtrl::End(pMainCtrl);
}

}  // namespace

void FillPluginFuncs(NPPluginFuncs* pFuncs) {
  pFuncs->version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
  pFuncs->newp = NPP_New;
  pFuncs->destroy = NPP_Destroy;
  pFuncs->setwindow = NPP_SetWindow;
  pFuncs->getvalue = NPP_GetValue;
}

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved) {
  return GuardNPError("NPP_New", [&]() -> NPError {
    if (instance == NULL) return NPERR_INVALID_INSTANCE_ERROR;

    CreateDataStruct createData = {instance, pluginType, mode, argc, argn, argv, saved};
    CMainCtrl* pMainCtrl = new (std::nothrow) CMainCtrl(&createData);
    if (pMainCtrl == NULL) return NPERR_OUT_OF_MEMORY_ERROR;
    instance->pdata = pMainCtrl;
    // The page's getters run while the controller attaches; they may end the instance.
    bool bEnded = false;
    try {
      CMainCtrlCall call(pMainCtrl);
      pMainCtrl->AttachToPage();
      bEnded = pMainCtrl->IsEnded();
    } catch (...) {
      if (MainCtrlOf(instance) == pMainCtrl) DestroyMainCtrl(instance);
      throw;
    }
    return bEnded ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR;
  });
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
  (void)save;
  return GuardNPError("NPP_Destroy", [&]() -> NPError {
    if (instance == NULL) {
      LOG_ASSERT(instance);
      return NPERR_INVALID_INSTANCE_ERROR;
    }
    if (MainCtrlOf(instance) != NULL) DestroyMainCtrl(instance);
    // The instance has ended with its controller and wrappers; its thread entry goes with it.
    GetInstanceThreadMap().UnregisterThread(instance);
    return NPERR_NO_ERROR;
  });
}

NPError NPP_SetWindow(NPP instance, NPWindow* pNPWindow) {
  return GuardNPError("NPP_SetWindow", [&]() -> NPError {
    if (instance == NULL) {
      LOG_ASSERT(instance);
      return NPERR_INVALID_INSTANCE_ERROR;
    }
    if (pNPWindow == NULL) {
      LOG_ASSERT(pNPWindow);
      return NPERR_GENERIC_ERROR;
    }
    CMainCtrl* pMainCtrl = MainCtrlOf(instance);
    if (pMainCtrl == NULL || pMainCtrl->IsEnded()) return NPERR_GENERIC_ERROR;
    // Only the first real window counts; later calls (resizes, new handles) are ignored.
    if (pMainCtrl->IsWindowSet() || pNPWindow->window == NULL) return NPERR_NO_ERROR;
    BOOL bAccepted = FALSE;
    bool bEnded = false;
    {
      CMainCtrlCall call(pMainCtrl);
      bAccepted = pMainCtrl->SetWindow(pNPWindow);
      bEnded = pMainCtrl->IsEnded();
    }
    if (bEnded) return NPERR_GENERIC_ERROR;
    if (bAccepted) return NPERR_NO_ERROR;
    DestroyMainCtrl(instance);
    return NPERR_MODULE_LOAD_FAILED_ERROR;
  });
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  return GuardNPError("NPP_GetValue", [&]() -> NPError {
    if (instance == NULL) {
      LOG_ASSERT(instance);
      return NPERR_INVALID_INSTANCE_ERROR;
    }
    CMainCtrl* pMainCtrl = MainCtrlOf(instance);
    if (pMainCtrl == NULL || pMainCtrl->IsEnded()) return NPERR_GENERIC_ERROR;
    CMainCtrlCall call(pMainCtrl);
    return pMainCtrl->GetValue(variable, value);
  });
}
