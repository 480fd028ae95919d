#include "npruntimesdk/TaDomNodeList.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomNodeList::CTaDomNodeList(NPP nppInstance, const CTaNPObjectPtr& opNodeList)
    : m_nRefCnt(0), m_opNodeList(opNodeList), m_nppInstance(nppInstance) {}

CTaDomNodeList::~CTaDomNodeList() {}

TA_IMPLEMENT_REFCOUNT(CTaDomNodeList)

TARESULT CTaDomNodeList::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMNodeList* pList = this;
  if (iid == IID_IDOMNodeList) return TaAnswerInterface(pList, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pList, ppvObject);
  return TaNoInterface(ppvObject);
}

void CTaDomNodeList::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opNodeList);
}

TARESULT CTaDomNodeList::GetLength(int* pnLength) {
  CheckMembers();
  TA_CHECK_OUT(pnLength);
  return TaGetNumberProperty(m_nppInstance, m_opNodeList, "length", pnLength);
}

TARESULT CTaDomNodeList::Item(int nIndex, IDOMHtmlElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  CTaArgs args;
  args.Int(nIndex);
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(m_nppInstance, m_opNodeList, "item", args, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  *_retval = NULL;
  if (eAccess == eTaAccessFailed) return TA_E_FAIL;
  if (!result.ToObject()) {  // beyond the end: null
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  // An element of a kind without typed wrapper gives null, and still TA_OK.
  const TARESULT rv =
      CTaDomUtil::CreateHtmlElement(m_nppInstance, CTaNPObjectPtr(result.ToObject()), _retval);
  LOG_ASSERT(TA_SUCCEEDED(rv));
  if (!*_retval) LOG_ASSERT(FALSE);
  return TA_OK;
}
