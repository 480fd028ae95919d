#include "npruntimesdk/TaDomNode.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomNode::CTaDomNode(NPP nppInstance, const CTaNPObjectPtr& opNodeObj)
    : m_nRefCnt(0), m_opNodeObj(opNodeObj), m_nppInstance(nppInstance) {}

CTaDomNode::~CTaDomNode() {}

TA_IMPLEMENT_REFCOUNT(CTaDomNode)

TARESULT CTaDomNode::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMNode* pNode = this;
  if (iid == IID_IDOMNode) return TaAnswerInterface(pNode, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pNode, ppvObject);
  return TaNoInterface(ppvObject);
}

TARESULT CTaDomNode::GetDummy(CString& strDummy) {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opNodeObj);
  strDummy = "GetDummy";
  return TA_OK;
}

TARESULT CTaDomNode::IsSameNode(IDOMNode*, BOOL*) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomNode::GetNodeObject(CTaNPObjectPtr&) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomNode::GetNodeName(CString&) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomNode::AppendChild(IDOMNode*, IDOMNode**) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}
