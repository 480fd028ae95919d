#include "npruntimesdk/TaFactory.h"

#include "npruntimesdk/TaBrowserInfo.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/TaDomWindow.h"
#include "npruntimesdk/TaNpnGate.h"
#include "npruntimesdk/npngate.h"

CTaFactory::CTaFactory(NPP nppInstance) : m_nppInstance(nppInstance) {
  LOG_ASSERT(m_nppInstance != NULL);
  GetInstanceThreadMap().RegisterThread(m_nppInstance, GetCurrentThreadId());
  GetBrowserInfo().SetUserAgent(CString(NPN_UserAgent(m_nppInstance)));
}

CTaFactory::~CTaFactory() {}

TARESULT CTaFactory::GetWindow(IDOMWindow** _retval) {
  LOG_ASSERT(m_nppInstance);
  TA_CHECK_OUT(_retval);
  NPObject* pWindowObj = NULL;
  if (NPN_GetValue(m_nppInstance, NPNVWindowNPObject, &pWindowObj) != NPERR_NO_ERROR) {
    LOG_ASSERT(FALSE);
    *_retval = NULL;
    return TA_E_FAIL;
  }
  CTaNPObjectPtr opWindowObj(pWindowObj);
  CTaDomWindow* pTaDomWindow = new (std::nothrow) CTaDomWindow(m_nppInstance, opWindowObj);
  TARESULT rv = TA_OK;
  if (pTaDomWindow) {
    *_retval = pTaDomWindow;
    (*_retval)->AddRef();
  } else {
    LOG_ASSERT(pTaDomWindow);
    LOG_ASSERT(FALSE);
    *_retval = NULL;
    rv = TA_E_FAIL;
  }
  // The reference that NPN_GetValue handed out; the holder's goes with it.
  if (pWindowObj) NPN_ReleaseObject(pWindowObj);
  return rv;
}
