#include "npruntimesdk/TaDomHtmlFlashObjectElement.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomHtmlFlashObjectElement::CTaDomHtmlFlashObjectElement(NPP nppInstance,
                                                           const CTaNPObjectPtr& opElementObj)
    : CTaDomHtmlObjectElement(nppInstance, opElementObj),
      m_nRefCnt(0),
      m_opElementObj(opElementObj),
      m_nppInstance(nppInstance) {}

CTaDomHtmlFlashObjectElement::~CTaDomHtmlFlashObjectElement() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlFlashObjectElement)

TARESULT CTaDomHtmlFlashObjectElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlFlashObjectElement* pFlash = this;
  if (iid == IID_IDOMHtmlFlashObjectElement) return TaAnswerInterface(pFlash, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pFlash, ppvObject);
  return CTaDomHtmlObjectElement::QueryInterface(iid, ppvObject);
}

TARESULT CTaDomHtmlFlashObjectElement::CallFunction(const CString& strRequest,
                                                    CString& strResponse) {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opElementObj);
  CTaArgs args;
  args.String(strRequest);
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(m_nppInstance, m_opElementObj, "CallFunction", args, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessDone && !result.ToString(strResponse)) {
    LOG_ASSERT(FALSE);
    strResponse.Empty();
  }
  return TA_OK;
}
