#include "zerod25od/NetscapeFunction.h"

#include <stdlib.h>
#include <string.h>

#include "diagnostics/LogReport.h"
#include "zerod25od/zerod25od.h"

NPNetscapeFuncs* g_pNPNFuncs = NULL;

NPError CopyNetscapeFuncs(const NPNetscapeFuncs* aNPNFuncs) {
  if (aNPNFuncs == NULL) {
    LOG_ASSERT(aNPNFuncs != NULL);
    return NPERR_INVALID_FUNCTABLE_ERROR;
  }
  FreeNetscapeFuncs();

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
}
