// An OBJECT or EMBED element.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"

class CTaDomHtmlObjectElement : public IDOMHtmlObjectElement, public CTaDomHtmlElement {
 public:
  CTaDomHtmlObjectElement(NPP nppInstance, const CTaNPObjectPtr& opObj);
  ~CTaDomHtmlObjectElement() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHtmlObjectElement and IDOMHtmlElement
  TARESULT ReservedElement(LPVOID pReserved) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opObj;
  NPP m_nppInstance;
};
