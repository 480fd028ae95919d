#include "npruntimesdk/TaDomHtmlBodyElement.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomHtmlBodyElement::CTaDomHtmlBodyElement(NPP nppInstance, const CTaNPObjectPtr& opObj)
    : CTaDomHtmlElement(nppInstance, opObj),
      m_nRefCnt(0),
      m_opObj(opObj),
      m_nppInstance(nppInstance) {}

CTaDomHtmlBodyElement::~CTaDomHtmlBodyElement() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlBodyElement)

TARESULT CTaDomHtmlBodyElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlBodyElement* pBody = this;
  if (iid == IID_IDOMHtmlBodyElement) return TaAnswerInterface(pBody, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pBody, ppvObject);
  if (iid == IID_IDOMHtmlElement)
    return TaAnswerInterface(static_cast<IDOMHtmlElement*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

TARESULT CTaDomHtmlBodyElement::ReservedElement(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}
