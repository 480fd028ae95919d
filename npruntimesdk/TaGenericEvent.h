// The operations of a DOM event, on the event's scripting object.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaGenericEvent {
 public:
  CTaGenericEvent(NPP nppInstance, const CTaNPObjectPtr& opEventObj);
  virtual ~CTaGenericEvent();

  // IDOMEvent
  TARESULT GetType(CString& strType);
  TARESULT StopPropagation();
  TARESULT PreventDefault();
  TARESULT InitEvent(const CString& strEventType, BOOL canBubble, BOOL cancelable);
  TARESULT GetEventObject(CTaNPObjectPtr& opEvent);

 private:
  void CheckMembers() const;

  CTaNPObjectPtr m_opEventObj;
  NPP m_nppInstance;
};
