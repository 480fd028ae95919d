#include "npruntimesdk/TaDomHistory.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomHistory::CTaDomHistory(NPP nppInstance, const CTaNPObjectPtr& opHistoryObj)
    : CTaDomHtmlElement(nppInstance, opHistoryObj),
      m_nRefCnt(0),
      m_opHistoryObj(opHistoryObj),
      m_nppInstance(nppInstance) {}

CTaDomHistory::~CTaDomHistory() {}

TA_IMPLEMENT_REFCOUNT(CTaDomHistory)

TARESULT CTaDomHistory::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  if (iid == IID_IDOMHistory) return TaAnswerInterface(static_cast<IDOMHistory*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

void CTaDomHistory::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opHistoryObj);
}

TARESULT CTaDomHistory::ReservedHistory(LPVOID) { return TA_E_NOTIMPL; }

TARESULT CTaDomHistory::GetNavigationMode(CString& strMode) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opHistoryObj, "navigationMode", strMode,
                             eTaStringKept);
}

TARESULT CTaDomHistory::SetNavigationMode(const CString& strMode) {
  CheckMembers();
  return TaSetProperty(m_nppInstance, m_opHistoryObj, "navigationMode", strMode,
                       eTaFailQuietlyWhenAbsent);
}
