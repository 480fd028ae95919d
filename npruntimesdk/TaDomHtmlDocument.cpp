#include "npruntimesdk/TaDomHtmlDocument.h"

#include "npruntimesdk/TaDomHtmlBodyElement.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/TaInterfacePtr.h"

CTaDomHtmlDocument::CTaDomHtmlDocument(NPP nppInstance, const CTaNPObjectPtr& opDomObj)
    : CTaDomDocument(nppInstance, opDomObj),
      m_nRefCnt(0),
      m_opDomObj(opDomObj),
      m_nppInstance(nppInstance) {}

CTaDomHtmlDocument::~CTaDomHtmlDocument() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlDocument)

TARESULT CTaDomHtmlDocument::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlDocument* pHtmlDocument = this;
  if (iid == IID_IDOMHtmlDocument) return TaAnswerInterface(pHtmlDocument, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pHtmlDocument, ppvObject);
  return CTaDomDocument::QueryInterface(iid, ppvObject);
}

void CTaDomHtmlDocument::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opDomObj);
}

TARESULT CTaDomHtmlDocument::CreateElement(const CString& strTagName, IDOMElement** _retval) {
  return CTaDomDocument::CreateElement(strTagName, _retval);
}

TARESULT CTaDomHtmlDocument::GetDefaultView(IDOMViewCSS** _retval) {
  return CTaDomDocument::GetDefaultView(_retval);
}

TARESULT CTaDomHtmlDocument::GetElementsByTagName(const CString& strName, IDOMNodeList** _retval) {
  return CTaDomDocument::GetElementsByTagName(strName, _retval);
}

TARESULT CTaDomHtmlDocument::GetElementById(const CString& strId, IDOMHtmlElement** _retval) {
  return CTaDomDocument::GetElementById(strId, _retval);
}

TARESULT CTaDomHtmlDocument::GetActiveElement(IDOMHtmlElement** _retval) {
  return CTaDomDocument::GetActiveElement(_retval);
}

TARESULT CTaDomHtmlDocument::HasFocus(BOOL* _retval) { return CTaDomDocument::HasFocus(_retval); }

TARESULT CTaDomHtmlDocument::GetTitle(CString& strTitle) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opDomObj, "title", strTitle, eTaStringEmptied);
}

TARESULT CTaDomHtmlDocument::SetTitle(const CString& strTitle) {
  CheckMembers();
  return TaSetProperty(m_nppInstance, m_opDomObj, "title", strTitle, eTaWriteWhenAbsent);
}

TARESULT CTaDomHtmlDocument::GetURL(CString& strURL) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opDomObj, "URL", strURL, eTaStringEmptied);
}

TARESULT CTaDomHtmlDocument::GetBody(IDOMHtmlBodyElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomHtmlBodyElement>(m_nppInstance, m_opDomObj, "body", _retval,
                                                     "*_retval", eTaWrongTypeNull);
}

TARESULT CTaDomHtmlDocument::GetElementFromObject(CTaNPObjectPtr opElement,
                                                  IDOMHtmlElement** _retval) {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(opElement);
  TA_CHECK_OUT(_retval);
  CTaInterfacePtr<IDOMHtmlElement> spElement;
  const TARESULT rv = CTaDomUtil::CreateHtmlElement(m_nppInstance, opElement, spElement.Receive());
  if (TA_SUCCEEDED(rv) && spElement.IsValid()) {
    *_retval = spElement;
    (*_retval)->AddRef();
    return TA_OK;
  }
  LOG_ASSERT(FALSE);
  *_retval = NULL;
  return TA_E_FAIL;
}

TARESULT CTaDomHtmlDocument::GetCookie(CString& strCookie) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opDomObj, "cookie", strCookie, eTaStringEmptied);
}
