#include "npruntimesdk/TaDomHtmlObjectElement.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomHtmlObjectElement::CTaDomHtmlObjectElement(NPP nppInstance, const CTaNPObjectPtr& opObj)
    : CTaDomHtmlElement(nppInstance, opObj),
      m_nRefCnt(0),
      m_opObj(opObj),
      m_nppInstance(nppInstance) {}

CTaDomHtmlObjectElement::~CTaDomHtmlObjectElement() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlObjectElement)

TARESULT CTaDomHtmlObjectElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlObjectElement* pObject = this;
  if (iid == IID_IDOMHtmlObjectElement) return TaAnswerInterface(pObject, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pObject, ppvObject);
  if (iid == IID_IDOMHtmlElement)
    return TaAnswerInterface(static_cast<IDOMHtmlElement*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

TARESULT CTaDomHtmlObjectElement::ReservedElement(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}
