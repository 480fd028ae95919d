#include "npruntimesdk/TaDomHtmlFormElement.h"

#include "npruntimesdk/TaDomHtmlCollection.h"
#include "npruntimesdk/TaDomUtil.h"

CTaDomHtmlFormElement::CTaDomHtmlFormElement(NPP nppInstance, const CTaNPObjectPtr& opFormObj)
    : CTaDomHtmlElement(nppInstance, opFormObj),
      m_nRefCnt(0),
      m_opFormObj(opFormObj),
      m_nppInstance(nppInstance) {}

CTaDomHtmlFormElement::~CTaDomHtmlFormElement() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlFormElement)

TARESULT CTaDomHtmlFormElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlFormElement* pForm = this;
  if (iid == IID_IDOMHtmlFormElement) return TaAnswerInterface(pForm, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pForm, ppvObject);
  if (iid == IID_IDOMHtmlElement)
    return TaAnswerInterface(static_cast<IDOMHtmlElement*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

void CTaDomHtmlFormElement::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opFormObj);
}

TARESULT CTaDomHtmlFormElement::GetName(CString& strName) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opFormObj, "name", strName, eTaStringEmptiedOk);
}

TARESULT CTaDomHtmlFormElement::GetElements(IDOMHtmlCollection** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomHtmlCollection>(m_nppInstance, m_opFormObj, "elements", _retval,
                                                    "*_retval", eTaWrongTypeNull);
}

TARESULT CTaDomHtmlFormElement::Reset() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opFormObj, "reset");
}
