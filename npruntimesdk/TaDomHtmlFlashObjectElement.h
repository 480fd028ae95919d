// An OBJECT or EMBED element holding a Flash movie: calls its scripting entry "CallFunction".
#pragma once

#include "npruntimesdk/TaDomHtmlObjectElement.h"

class CTaDomHtmlFlashObjectElement : public IDOMHtmlFlashObjectElement,
                                     public CTaDomHtmlObjectElement {
 public:
  CTaDomHtmlFlashObjectElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj);
  ~CTaDomHtmlFlashObjectElement() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHtmlFlashObjectElement
  // TA_OK once the movie has the entry; an odd or failed answer is reported (response "" or
  // kept).
  TARESULT CallFunction(const CString& strRequest, CString& strResponse) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opElementObj;
  NPP m_nppInstance;
};
