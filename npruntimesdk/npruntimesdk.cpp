#include "npruntimesdk/npruntimesdk.h"

#include <new>

#include "diagnostics/LogReport.h"
#include "npruntimesdk/npngate.h"

CTaFactory* InitNpRuntimeSdk(NPNetscapeFuncs* aNPNFuncs, NPP nppInstance) {
  LOG_ASSERT(nppInstance != NULL);
  if (aNPNFuncs == NULL) {
    LOG_ASSERT(aNPNFuncs != NULL);
    return NULL;
  }
  if (nppInstance == NULL) return NULL;
  const NPError rv = InitNpnGate(aNPNFuncs);
  if (rv != NPERR_NO_ERROR) {
    LOG_ASSERT(rv == NPERR_NO_ERROR);
    return NULL;
  }
  CTaFactory* pTaFactory = new (std::nothrow) CTaFactory(nppInstance);
  LOG_ASSERT(pTaFactory != NULL);
  return pTaFactory;
}

BOOL TermNpRuntimeSdk(CTaFactory* pTaFactory) {
  if (pTaFactory == NULL) {
    LOG_ASSERT(pTaFactory != NULL);
    return FALSE;
  }
  delete pTaFactory;
  return TRUE;
}
