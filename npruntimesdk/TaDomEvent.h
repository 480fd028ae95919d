// A DOM event (document.createEvent).
#pragma once

#include "npruntimesdk/TaGenericEvent.h"

class CTaDomEvent : public IDOMEvent, public CTaGenericEvent {
 public:
  CTaDomEvent(NPP nppInstance, const CTaNPObjectPtr& opObj);
  ~CTaDomEvent() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMEvent
  TARESULT GetType(CString& strType) override;
  TARESULT ReservedEvent1(LPVOID pReserved) override;
  TARESULT ReservedEvent2(LPVOID pReserved) override;
  TARESULT ReservedEvent3(LPVOID pReserved) override;
  TARESULT ReservedEvent4(LPVOID pReserved) override;
  TARESULT ReservedEvent5(LPVOID pReserved) override;
  TARESULT StopPropagation() override;
  TARESULT PreventDefault() override;
  TARESULT InitEvent(const CString& strEventType, BOOL canBubble, BOOL cancelable) override;
  TARESULT GetEventObject(CTaNPObjectPtr& opEvent) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opObj;
  NPP m_nppInstance;
};
