#include "npruntimesdk/TaGenericHtmlElement.h"

#include "npruntimesdk/TaDomHtmlElement.h"
#include "npruntimesdk/TaDomUtil.h"

CTaGenericHtmlElement::CTaGenericHtmlElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj)
    : CTaGenericElement(nppInstance, opElementObj),
      m_opElementObj(opElementObj),
      m_nppInstance(nppInstance) {}

CTaGenericHtmlElement::~CTaGenericHtmlElement() {}

void CTaGenericHtmlElement::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opElementObj);
}

TARESULT CTaGenericHtmlElement::GetMetric(const char* szName, int* pnValue) {
  CheckMembers();
  TA_CHECK_OUT(pnValue);
  return TaGetNumberProperty(m_nppInstance, m_opElementObj, szName, pnValue);
}

TARESULT CTaGenericHtmlElement::GetOffsetTop(int* pnOffsetTop) {
  return GetMetric("offsetTop", pnOffsetTop);
}

TARESULT CTaGenericHtmlElement::GetOffsetLeft(int* pnOffsetLeft) {
  return GetMetric("offsetLeft", pnOffsetLeft);
}

TARESULT CTaGenericHtmlElement::GetOffsetWidth(int* pnOffsetWidth) {
  return GetMetric("offsetWidth", pnOffsetWidth);
}

TARESULT CTaGenericHtmlElement::GetOffsetHeight(int* pnOffsetHeight) {
  return GetMetric("offsetHeight", pnOffsetHeight);
}

TARESULT CTaGenericHtmlElement::GetOffsetParent(IDOMElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(m_nppInstance, m_opElementObj, "offsetParent", result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  *_retval = NULL;
  if (eAccess == eTaAccessFailed) return TA_E_FAIL;
  if (result.Type() == NPVariantType_Null) return TA_OK;  // no offset parent
  if (!result.ToObject()) {
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  return TaHandOutQueried<CTaDomHtmlElement>(m_nppInstance, result.ToObject(), IID_IDOMElement,
                                             _retval, "pDomHtmlElement", "pDomElement");
}

TARESULT CTaGenericHtmlElement::GetScrollTop(int* pnScrollTop) {
  return GetMetric("scrollTop", pnScrollTop);
}

TARESULT CTaGenericHtmlElement::GetScrollLeft(int* pnScrollLeft) {
  return GetMetric("scrollLeft", pnScrollLeft);
}

TARESULT CTaGenericHtmlElement::GetClientHeight(int* pnClientHeight) {
  return GetMetric("clientHeight", pnClientHeight);
}

TARESULT CTaGenericHtmlElement::GetClientWidth(int* pnClientWidth) {
  return GetMetric("clientWidth", pnClientWidth);
}
