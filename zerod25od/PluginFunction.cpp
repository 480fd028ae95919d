// The instance callbacks: argument checks and the instance's controller in pdata.
#include "zerod25od/PluginFunction.h"

#include <new>

#include "diagnostics/LogReport.h"
#include "npruntimesdk/TaNpnGate.h"
#include "zerod25od/zerod25odMainCtrl.h"

namespace {

CMainCtrl* MainCtrlOf(NPP instance) { return static_cast<CMainCtrl*>(instance->pdata); }

// Ends the instance's controller and clears pdata.
void DestroyMainCtrl(NPP instance) {
  CMainCtrl* pMainCtrl = MainCtrlOf(instance);
  pMainCtrl->Teardown();
  delete pMainCtrl;
  instance->pdata = NULL;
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
  if (instance == NULL) return NPERR_INVALID_INSTANCE_ERROR;

  CreateDataStruct createData = {instance, pluginType, mode, argc, argn, argv, saved};
  CMainCtrl* pMainCtrl = new (std::nothrow) CMainCtrl(&createData);
  if (pMainCtrl == NULL) return NPERR_OUT_OF_MEMORY_ERROR;
  instance->pdata = pMainCtrl;
  return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData** save) {
  (void)save;
  if (instance == NULL) {
    LOG_ASSERT(instance);
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  if (MainCtrlOf(instance) != NULL) DestroyMainCtrl(instance);
  // The instance has ended with its controller and wrappers; its thread entry goes with it.
  GetInstanceThreadMap().UnregisterThread(instance);
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* pNPWindow) {
  if (instance == NULL) {
    LOG_ASSERT(instance);
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  if (pNPWindow == NULL) {
    LOG_ASSERT(pNPWindow);
    return NPERR_GENERIC_ERROR;
  }
  CMainCtrl* pMainCtrl = MainCtrlOf(instance);
  if (pMainCtrl == NULL) return NPERR_GENERIC_ERROR;
  // Only the first real window counts; later calls (resizes, new handles) are ignored.
  if (pMainCtrl->IsWindowSet() || pNPWindow->window == NULL) return NPERR_NO_ERROR;
  if (pMainCtrl->SetWindow(pNPWindow)) return NPERR_NO_ERROR;
  DestroyMainCtrl(instance);
  return NPERR_MODULE_LOAD_FAILED_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
  if (instance == NULL) {
    LOG_ASSERT(instance);
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  CMainCtrl* pMainCtrl = MainCtrlOf(instance);
  if (pMainCtrl == NULL) return NPERR_GENERIC_ERROR;
  return pMainCtrl->GetValue(variable, value);
}
