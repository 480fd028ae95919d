#include "npruntimesdk/TaDomWindowCollection.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomWindowCollection::CTaDomWindowCollection(NPP nppInstance,
                                               const CTaNPObjectPtr& opCollectionObj)
    : CTaDomHtmlElement(nppInstance, opCollectionObj),
      m_nRefCnt(0),
      m_opCollectionObj(opCollectionObj),
      m_nppInstance(nppInstance) {}

CTaDomWindowCollection::~CTaDomWindowCollection() {}

TA_IMPLEMENT_REFCOUNT(CTaDomWindowCollection)

TARESULT CTaDomWindowCollection::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  if (iid == IID_IDOMWindowCollection)
    return TaAnswerInterface(static_cast<IDOMWindowCollection*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

TARESULT CTaDomWindowCollection::ReservedCollection() {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomWindowCollection::GetLength(int* pnLength) {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opCollectionObj);
  TA_CHECK_OUT(pnLength);
  return TaGetNumberProperty(m_nppInstance, m_opCollectionObj, "length", pnLength);
}
