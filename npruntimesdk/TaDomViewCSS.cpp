#include "npruntimesdk/TaDomViewCSS.h"

#include "npruntimesdk/TaDomCSSStyleDeclaration.h"
#include "npruntimesdk/TaDomUtil.h"

CTaDomViewCSS::CTaDomViewCSS(NPP nppInstance, const CTaNPObjectPtr& opDomObj)
    : m_nRefCnt(0), m_opDomObj(opDomObj), m_nppInstance(nppInstance) {}

CTaDomViewCSS::~CTaDomViewCSS() {}

TA_IMPLEMENT_REFCOUNT(CTaDomViewCSS)

TARESULT CTaDomViewCSS::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMViewCSS* pView = this;
  if (iid == IID_IDOMViewCSS) return TaAnswerInterface(pView, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pView, ppvObject);
  return TaNoInterface(ppvObject);
}

TARESULT CTaDomViewCSS::GetComputedStyle(IDOMElement* element, const CString&,
                                         IDOMCSSStyleDeclaration** _retval) {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opDomObj);
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  CTaVariant result;
  CTaNPObjectPtr opElement;
  NPIdentifier id;
  if (!TaHasMethod(m_nppInstance, m_opDomObj, "getComputedStyle", id)) return TA_E_FAIL;
  LOG_ASSERT(element);
  if (element) {
    const TARESULT rv = element->GetElementObject(opElement);
    LOG_ASSERT(TA_SUCCEEDED(rv));
  }
  if (!opElement) {
    LOG_ASSERT(opElement);
    *_retval = NULL;
    return TA_E_FAIL;
  }
  // The pseudo-element is not passed on.
  args.Object(opElement).String("");
  const ETaAccess eAccess = TaInvokeMethod(m_nppInstance, m_opDomObj, id, args, result);
  if (eAccess == eTaAccessDone && result.ToObject())
    return TaHandOutWrapper<CTaDomCSSStyleDeclaration>(m_nppInstance, result.ToObject(), _retval,
                                                       "pDomCssStyleDec");
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);
  *_retval = NULL;
  return TA_E_FAIL;
}
