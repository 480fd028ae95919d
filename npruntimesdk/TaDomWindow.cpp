#include "npruntimesdk/TaDomWindow.h"

#include "npruntimesdk/TaDomHistory.h"
#include "npruntimesdk/TaDomHtmlDocument.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/TaDomWindowCollection.h"

CTaDomWindow::CTaDomWindow(NPP nppInstance, const CTaNPObjectPtr& opWindowObj)
    : CTaDomHtmlElement(nppInstance, opWindowObj),
      m_nRefCnt(0),
      m_opWindowObj(opWindowObj),
      m_nppInstance(nppInstance) {}

CTaDomWindow::~CTaDomWindow() {}

TA_IMPLEMENT_REFCOUNT(CTaDomWindow)

TARESULT CTaDomWindow::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  if (iid == IID_IDOMWindow) return TaAnswerInterface(static_cast<IDOMWindow*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

void CTaDomWindow::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opWindowObj);
}

TARESULT CTaDomWindow::GetDocument(IDOMDocument** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(m_nppInstance, m_opWindowObj, "document", result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessFailed) {
    *_retval = NULL;
    return TA_E_FAIL;
  }
  if (!result.ToObject()) {
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  return TaHandOutQueried<CTaDomHtmlDocument>(m_nppInstance, result.ToObject(), IID_IDOMDocument,
                                              _retval, "pDomHtmlDoc", "pDomDoc");
}

TARESULT CTaDomWindow::GetParent(IDOMWindow** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomWindow>(m_nppInstance, m_opWindowObj, "parent", _retval,
                                            "*_retval", eTaWrongTypeKept);
}

TARESULT CTaDomWindow::GetFrames(IDOMWindowCollection** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomWindowCollection>(m_nppInstance, m_opWindowObj, "frames",
                                                      _retval, "*_retval", eTaWrongTypeKept);
}

TARESULT CTaDomWindow::GetHistory(IDOMHistory** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomHistory>(m_nppInstance, m_opWindowObj, "history", _retval,
                                             "*_retval", eTaWrongTypeKept);
}

TARESULT CTaDomWindow::Focus() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opWindowObj, "focus");
}

TARESULT CTaDomWindow::Blur() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opWindowObj, "blur");
}
