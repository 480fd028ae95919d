#include "npruntimesdk/TaDomDocument.h"

#include "npruntimesdk/TaDomElement.h"
#include "npruntimesdk/TaDomEvent.h"
#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/TaDomNodeList.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/TaDomViewCSS.h"

namespace {

enum EOtherTag { eReportOtherTag, eQuietOtherTag };

// An element result: a new input-field wrapper as its IDOMHtmlElement when the element is an
// input field; null and TA_E_FAIL otherwise.
TARESULT HandOutInputElement(NPP nppInstance, const CTaVariant& result, IDOMHtmlElement** _retval,
                             EOtherTag eOtherTag) {
  *_retval = NULL;
  if (!result.ToObject()) {
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  CTaNPObjectPtr opElement(result.ToObject());
  CString strTagName = CTaDomUtil::GetTagName(nppInstance, opElement);
  strTagName.MakeLower();
  if (strTagName != "input") {
    if (eOtherTag == eReportOtherTag) LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  return TaHandOutWrapper<CTaDomHtmlInputElement>(nppInstance, opElement, _retval, "*_retval");
}

}  // namespace

CTaDomDocument::CTaDomDocument(NPP nppInstance, const CTaNPObjectPtr& opDomObj)
    : m_nRefCnt(0), m_opDomObj(opDomObj), m_nppInstance(nppInstance) {}

CTaDomDocument::~CTaDomDocument() {}

TA_IMPLEMENT_REFCOUNT(CTaDomDocument)

TARESULT CTaDomDocument::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMDocument* pDocument = this;
  if (iid == IID_IDOMDocument) return TaAnswerInterface(pDocument, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pDocument, ppvObject);
  if (iid == IID_IDOMDocumentEvent)
    return TaAnswerInterface(static_cast<IDOMDocumentEvent*>(this), ppvObject);
  return TaNoInterface(ppvObject);
}

void CTaDomDocument::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opDomObj);
}

TARESULT CTaDomDocument::CreateElement(const CString& strTagName, IDOMElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.String(strTagName);
  return TaCallWrapperMethod<CTaDomElement>(m_nppInstance, m_opDomObj, "createElement", args,
                                            _retval, "*_retval");
}

TARESULT CTaDomDocument::GetDefaultView(IDOMViewCSS** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomViewCSS>(m_nppInstance, m_opDomObj, "defaultView", _retval,
                                             "pDomView", eTaWrongTypeNull);
}

TARESULT CTaDomDocument::GetElementsByTagName(const CString& strName, IDOMNodeList** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.String(strName);
  return TaCallWrapperMethod<CTaDomNodeList>(m_nppInstance, m_opDomObj, "getElementsByTagName",
                                             args, _retval, "*_retval");
}

TARESULT CTaDomDocument::GetElementById(const CString& strId, IDOMHtmlElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.String(strId);
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(m_nppInstance, m_opDomObj, "getElementById", args, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessFailed) {
    *_retval = NULL;
    return TA_E_FAIL;
  }
  return HandOutInputElement(m_nppInstance, result, _retval, eReportOtherTag);
}

TARESULT CTaDomDocument::GetActiveElement(IDOMHtmlElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(m_nppInstance, m_opDomObj, "activeElement", result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessFailed) {
    *_retval = NULL;
    return TA_E_FAIL;
  }
  return HandOutInputElement(m_nppInstance, result, _retval, eQuietOtherTag);
}

TARESULT CTaDomDocument::HasFocus(BOOL* _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(m_nppInstance, m_opDomObj, "hasFocus", args, result);
  if (eAccess == eTaAccessDone && result.ToBool(*_retval)) return TA_OK;
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);  // not a bool
  *_retval = eAccess == eTaAccessAbsent ? TRUE : FALSE;
  return TA_E_FAIL;
}

TARESULT CTaDomDocument::CreateEvent(const CString& strEventType, IDOMEvent** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.String(strEventType);
  return TaCallWrapperMethod<CTaDomEvent>(m_nppInstance, m_opDomObj, "createEvent", args, _retval,
                                          "*_retval");
}
