#include "npruntimesdk/TaDomEvent.h"

#include "npruntimesdk/TaDomUtil.h"

CTaDomEvent::CTaDomEvent(NPP nppInstance, const CTaNPObjectPtr& opObj)
    : CTaGenericEvent(nppInstance, opObj),
      m_nRefCnt(0),
      m_opObj(opObj),
      m_nppInstance(nppInstance) {}

CTaDomEvent::~CTaDomEvent() {}

TA_IMPLEMENT_REFCOUNT(CTaDomEvent)

TARESULT CTaDomEvent::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMEvent* pEvent = this;
  if (iid == IID_IDOMEvent) return TaAnswerInterface(pEvent, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pEvent, ppvObject);
  return TaNoInterface(ppvObject);
}

TARESULT CTaDomEvent::GetType(CString& strType) { return CTaGenericEvent::GetType(strType); }

TARESULT CTaDomEvent::ReservedEvent1(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomEvent::ReservedEvent2(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomEvent::ReservedEvent3(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomEvent::ReservedEvent4(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomEvent::ReservedEvent5(LPVOID) {
  LOG_ASSERT(FALSE);
  return TA_E_NOTIMPL;
}

TARESULT CTaDomEvent::StopPropagation() { return CTaGenericEvent::StopPropagation(); }

TARESULT CTaDomEvent::PreventDefault() { return CTaGenericEvent::PreventDefault(); }

TARESULT CTaDomEvent::InitEvent(const CString& strEventType, BOOL canBubble, BOOL cancelable) {
  return CTaGenericEvent::InitEvent(strEventType, canBubble, cancelable);
}

TARESULT CTaDomEvent::GetEventObject(CTaNPObjectPtr& opEvent) {
  return CTaGenericEvent::GetEventObject(opEvent);
}
