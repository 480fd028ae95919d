#include "zerod25od/NetscapeFunction.h"

#include <stdlib.h>
#include <string.h>

#include "diagnostics/LogReport.h"
#include "zerod25od/zerod25od.h"

NPNetscapeFuncs* g_pNPNFuncs = NULL;

namespace {

// Copies replaced by a later NP_Initialize. The engine and the DOM layer were handed the copy
// of their time and keep using it, so every copy stays until NP_Shutdown.
struct CRetiredFuncs {
  NPNetscapeFuncs* pFuncs;
  CRetiredFuncs* pNext;
};
CRetiredFuncs* g_pRetiredFuncs = NULL;

// Puts the current copy aside; FALSE when there is no memory to note it.
BOOL RetireNetscapeFuncs() {
  if (g_pNPNFuncs == NULL) return TRUE;
  CRetiredFuncs* pRetired = static_cast<CRetiredFuncs*>(malloc(sizeof(CRetiredFuncs)));
  if (pRetired == NULL) {
    LOG_ASSERT(pRetired != NULL);
    return FALSE;
  }
  pRetired->pFuncs = g_pNPNFuncs;
  pRetired->pNext = g_pRetiredFuncs;
  g_pRetiredFuncs = pRetired;
  g_pNPNFuncs = NULL;
  return TRUE;
}

}  // namespace

NPError CopyNetscapeFuncs(const NPNetscapeFuncs* aNPNFuncs) {
  if (aNPNFuncs == NULL) {
    LOG_ASSERT(aNPNFuncs != NULL);
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if (!RetireNetscapeFuncs()) return NPERR_OUT_OF_MEMORY_ERROR;

  NPError nResult = NPERR_NO_ERROR;
  if (HIBYTE(aNPNFuncs->version) > NP_VERSION_MAJOR) {
    LOG_ASSERT(HIBYTE(aNPNFuncs->version) <= NP_VERSION_MAJOR);
    nResult = NPERR_INCOMPATIBLE_VERSION_ERROR;
  } else if (aNPNFuncs->size < kMinNetscapeFuncsSize) {
    LOG_ASSERTION("%s", "aNPNFuncs->size >= sizeof(NPNetscapeFuncs)");
    nResult = NPERR_INVALID_FUNCTABLE_ERROR;
  }
  if (nResult != NPERR_NO_ERROR) return nResult;

  NPNetscapeFuncs* pCopy = static_cast<NPNetscapeFuncs*>(malloc(aNPNFuncs->size));
  if (pCopy == NULL) {
    LOG_ASSERT(pCopy != NULL);
    return NPERR_OUT_OF_MEMORY_ERROR;
  }
  memcpy(pCopy, aNPNFuncs, aNPNFuncs->size);
  g_pNPNFuncs = pCopy;
  return NPERR_NO_ERROR;
}

void FreeNetscapeFuncs() {
  free(g_pNPNFuncs);
  g_pNPNFuncs = NULL;
  while (g_pRetiredFuncs != NULL) {
    CRetiredFuncs* pRetired = g_pRetiredFuncs;
    g_pRetiredFuncs = pRetired->pNext;
    free(pRetired->pFuncs);
    free(pRetired);
  }
}
