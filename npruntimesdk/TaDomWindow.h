// The page's window (also a frame's window): its document, parent, frames and history.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"

class CTaDomWindow : public IDOMWindow, public CTaDomHtmlElement {
 public:
  CTaDomWindow(NPP nppInstance, const CTaNPObjectPtr& opWindowObj);
  ~CTaDomWindow() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMWindow
  // A new CTaDomHtmlDocument, handed out as its IDOMDocument.
  TARESULT GetDocument(IDOMDocument** _retval) override;
  TARESULT GetParent(IDOMWindow** _retval) override;
  TARESULT GetFrames(IDOMWindowCollection** _retval) override;
  TARESULT GetHistory(IDOMHistory** _retval) override;
  TARESULT Focus() override;
  TARESULT Blur() override;

 private:
  void CheckMembers() const;

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opWindowObj;
  NPP m_nppInstance;
};
