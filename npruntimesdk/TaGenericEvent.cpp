#include "npruntimesdk/TaGenericEvent.h"

#include "npruntimesdk/TaDomUtil.h"

CTaGenericEvent::CTaGenericEvent(NPP nppInstance, const CTaNPObjectPtr& opEventObj)
    : m_opEventObj(opEventObj), m_nppInstance(nppInstance) {}

CTaGenericEvent::~CTaGenericEvent() {}

void CTaGenericEvent::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opEventObj);
}

TARESULT CTaGenericEvent::GetType(CString& strType) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opEventObj, "type", strType, eTaStringKept);
}

TARESULT CTaGenericEvent::StopPropagation() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opEventObj, "stopPropagation");
}

TARESULT CTaGenericEvent::PreventDefault() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opEventObj, "preventDefault");
}

TARESULT CTaGenericEvent::InitEvent(const CString& strEventType, BOOL canBubble, BOOL cancelable) {
  CheckMembers();
  CTaArgs args;
  args.String(strEventType).Bool(canBubble).Bool(cancelable);
  CTaVariant result;
  return TaInvoke(m_nppInstance, m_opEventObj, "initEvent", args, result) == eTaAccessDone
             ? TA_OK
             : TA_E_FAIL;
}

TARESULT CTaGenericEvent::GetEventObject(CTaNPObjectPtr& opEvent) {
  CheckMembers();
  opEvent.Release();
  opEvent = m_opEventObj;
  return TA_OK;
}
