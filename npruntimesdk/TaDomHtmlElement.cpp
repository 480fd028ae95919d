#include "npruntimesdk/TaDomHtmlElement.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomHtmlElement::CTaDomHtmlElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj)
    : CTaGenericHtmlElement(nppInstance, opElementObj),
      m_nRefCnt(0),
      m_opElementObj(opElementObj),
      m_nppInstance(nppInstance) {}

CTaDomHtmlElement::~CTaDomHtmlElement() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlElement)

TARESULT CTaDomHtmlElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlElement* pElement = this;
  if (iid == IID_IDOMHtmlElement) return TaAnswerInterface(pElement, ppvObject);
  if (iid == IID_IDOMElement) return TaAnswerInterface<IDOMElement>(pElement, ppvObject);
  if (iid == IID_IDOMNode) return TaAnswerInterface<IDOMNode>(pElement, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pElement, ppvObject);
  if (iid == IID_IDOMEventTarget)
    return TaAnswerInterface(static_cast<IDOMEventTarget*>(this), ppvObject);
  if (iid == IID_IDOMElementCSSInlineStyle)
    return TaAnswerInterface(static_cast<IDOMElementCSSInlineStyle*>(this), ppvObject);
  if (iid == IID_IDOMHtmlElementMetrics)
    return TaAnswerInterface(static_cast<IDOMHtmlElementMetrics*>(this), ppvObject);
  return TaNoInterface(ppvObject);
}

TARESULT CTaDomHtmlElement::GetDummy(CString& strDummy) {
  return CTaGenericHtmlElement::GetDummy(strDummy);
}

TARESULT CTaDomHtmlElement::IsSameNode(IDOMNode* other, BOOL* _retval) {
  return CTaGenericHtmlElement::IsSameNode(other, _retval);
}

TARESULT CTaDomHtmlElement::GetNodeObject(CTaNPObjectPtr& opNode) {
  return CTaGenericHtmlElement::GetNodeObject(opNode);
}

TARESULT CTaDomHtmlElement::GetNodeName(CString& strNodeName) {
  return CTaGenericHtmlElement::GetNodeName(strNodeName);
}

TARESULT CTaDomHtmlElement::AppendChild(IDOMNode* newChild, IDOMNode** _retval) {
  return CTaGenericHtmlElement::AppendChild(newChild, _retval);
}

TARESULT CTaDomHtmlElement::GetElementObject(CTaNPObjectPtr& opElement) {
  return CTaGenericHtmlElement::GetElementObject(opElement);
}

TARESULT CTaDomHtmlElement::GetAttribute(const CString& strName, CString& strValue) {
  return CTaGenericHtmlElement::GetAttribute(strName, strValue);
}

TARESULT CTaDomHtmlElement::SetAttribute(const CString& strName, const CString& strValue) {
  return CTaGenericHtmlElement::SetAttribute(strName, strValue);
}

TARESULT CTaDomHtmlElement::ReservedElement(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomHtmlElement::AddEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                                             BOOL useCapture) {
  return CTaGenericHtmlElement::AddEventListener(strType, listener, useCapture);
}

TARESULT CTaDomHtmlElement::RemoveEventListener(const CString& strType,
                                                const CTaNPObjectPtr& listener, BOOL useCapture) {
  return CTaGenericHtmlElement::RemoveEventListener(strType, listener, useCapture);
}

TARESULT CTaDomHtmlElement::DispatchEvent(IDOMEvent* event, BOOL* _retval) {
  return CTaGenericHtmlElement::DispatchEvent(event, _retval);
}

TARESULT CTaDomHtmlElement::GetStyle(IDOMCSSStyleDeclaration** _retval) {
  return CTaGenericHtmlElement::GetStyle(_retval);
}

TARESULT CTaDomHtmlElement::GetOffsetTop(int* pnOffsetTop) {
  return CTaGenericHtmlElement::GetOffsetTop(pnOffsetTop);
}

TARESULT CTaDomHtmlElement::GetOffsetLeft(int* pnOffsetLeft) {
  return CTaGenericHtmlElement::GetOffsetLeft(pnOffsetLeft);
}

TARESULT CTaDomHtmlElement::GetOffsetWidth(int* pnOffsetWidth) {
  return CTaGenericHtmlElement::GetOffsetWidth(pnOffsetWidth);
}

TARESULT CTaDomHtmlElement::GetOffsetHeight(int* pnOffsetHeight) {
  return CTaGenericHtmlElement::GetOffsetHeight(pnOffsetHeight);
}

TARESULT CTaDomHtmlElement::GetOffsetParent(IDOMElement** _retval) {
  return CTaGenericHtmlElement::GetOffsetParent(_retval);
}

TARESULT CTaDomHtmlElement::GetScrollTop(int* pnScrollTop) {
  return CTaGenericHtmlElement::GetScrollTop(pnScrollTop);
}

TARESULT CTaDomHtmlElement::GetScrollLeft(int* pnScrollLeft) {
  return CTaGenericHtmlElement::GetScrollLeft(pnScrollLeft);
}

TARESULT CTaDomHtmlElement::GetClientHeight(int* pnClientHeight) {
  return CTaGenericHtmlElement::GetClientHeight(pnClientHeight);
}

TARESULT CTaDomHtmlElement::GetClientWidth(int* pnClientWidth) {
  return CTaGenericHtmlElement::GetClientWidth(pnClientWidth);
}
