// A FORM element: its name, its controls, reset.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"

class CTaDomHtmlFormElement : public IDOMHtmlFormElement, public CTaDomHtmlElement {
 public:
  CTaDomHtmlFormElement(NPP nppInstance, const CTaNPObjectPtr& opFormObj);
  ~CTaDomHtmlFormElement() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHtmlFormElement
  // An unreadable name gives "" and TA_OK.
  TARESULT GetName(CString& strName) override;
  TARESULT GetElements(IDOMHtmlCollection** _retval) override;
  TARESULT Reset() override;

 private:
  void CheckMembers() const;

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opFormObj;
  NPP m_nppInstance;
};
