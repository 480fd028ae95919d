// The document's body element.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"

class CTaDomHtmlBodyElement : public IDOMHtmlBodyElement, public CTaDomHtmlElement {
 public:
  CTaDomHtmlBodyElement(NPP nppInstance, const CTaNPObjectPtr& opObj);
  ~CTaDomHtmlBodyElement() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHtmlBodyElement and IDOMHtmlElement
  TARESULT ReservedElement(LPVOID pReserved) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opObj;
  NPP m_nppInstance;
};
