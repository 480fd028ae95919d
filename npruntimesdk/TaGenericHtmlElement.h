// The layout metrics of an HTML element, on top of the shared element operations.
#pragma once

#include "npruntimesdk/TaGenericElement.h"

class CTaGenericHtmlElement : public CTaGenericElement {
 public:
  CTaGenericHtmlElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj);
  ~CTaGenericHtmlElement() override;

  // IDOMHtmlElementMetrics
  TARESULT GetOffsetTop(int* pnOffsetTop);
  TARESULT GetOffsetLeft(int* pnOffsetLeft);
  TARESULT GetOffsetWidth(int* pnOffsetWidth);
  TARESULT GetOffsetHeight(int* pnOffsetHeight);
  // Null with TA_OK for an element without offset parent.
  TARESULT GetOffsetParent(IDOMElement** _retval);
  TARESULT GetScrollTop(int* pnScrollTop);
  TARESULT GetScrollLeft(int* pnScrollLeft);
  TARESULT GetClientHeight(int* pnClientHeight);
  TARESULT GetClientWidth(int* pnClientWidth);

 private:
  void CheckMembers() const;
  TARESULT GetMetric(const char* szName, int* pnValue);

  CTaNPObjectPtr m_opElementObj;
  NPP m_nppInstance;
};
