// A document's view (the window): computed styles.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaDomViewCSS : public IDOMViewCSS {
 public:
  CTaDomViewCSS(NPP nppInstance, const CTaNPObjectPtr& opDomObj);
  virtual ~CTaDomViewCSS();

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMViewCSS
  TARESULT GetComputedStyle(IDOMElement* element, const CString& strPseudoElt,
                            IDOMCSSStyleDeclaration** _retval) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opDomObj;
  NPP m_nppInstance;
};
