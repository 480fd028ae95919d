#include "npruntimesdk/TaDomElement.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomElement::CTaDomElement(NPP nppInstance, const CTaNPObjectPtr& opNodeObj)
    : CTaGenericElement(nppInstance, opNodeObj),
      m_nRefCnt(0),
      m_opNodeObj(opNodeObj),
      m_nppInstance(nppInstance) {}

CTaDomElement::~CTaDomElement() {}

TA_IMPLEMENT_REFCOUNT(CTaDomElement)

TARESULT CTaDomElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMElement* pElement = this;
  if (iid == IID_IDOMElement) return TaAnswerInterface(pElement, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pElement, ppvObject);
  return TaNoInterface(ppvObject);
}

TARESULT CTaDomElement::GetDummy(CString& strDummy) {
  return CTaGenericElement::GetDummy(strDummy);
}

TARESULT CTaDomElement::IsSameNode(IDOMNode* other, BOOL* _retval) {
  return CTaGenericElement::IsSameNode(other, _retval);
}

TARESULT CTaDomElement::GetNodeObject(CTaNPObjectPtr& opNode) {
  return CTaGenericElement::GetNodeObject(opNode);
}

TARESULT CTaDomElement::GetNodeName(CString& strNodeName) {
  return CTaGenericElement::GetNodeName(strNodeName);
}

TARESULT CTaDomElement::AppendChild(IDOMNode* newChild, IDOMNode** _retval) {
  return CTaGenericElement::AppendChild(newChild, _retval);
}

TARESULT CTaDomElement::GetElementObject(CTaNPObjectPtr& opElement) {
  return CTaGenericElement::GetElementObject(opElement);
}

TARESULT CTaDomElement::GetAttribute(const CString& strName, CString& strValue) {
  return CTaGenericElement::GetAttribute(strName, strValue);
}

TARESULT CTaDomElement::SetAttribute(const CString& strName, const CString& strValue) {
  return CTaGenericElement::SetAttribute(strName, strValue);
}
