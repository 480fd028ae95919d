// A document: element creation and lookup, focus, events.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaDomDocument : public IDOMDocument, public IDOMDocumentEvent {
 public:
  CTaDomDocument(NPP nppInstance, const CTaNPObjectPtr& opDomObj);
  virtual ~CTaDomDocument();

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMDocument
  TARESULT CreateElement(const CString& strTagName, IDOMElement** _retval) override;
  TARESULT GetDefaultView(IDOMViewCSS** _retval) override;
  TARESULT GetElementsByTagName(const CString& strName, IDOMNodeList** _retval) override;
  // Only input fields are handed out (as their IDOMHtmlElement).
  TARESULT GetElementById(const CString& strId, IDOMHtmlElement** _retval) override;
  TARESULT GetActiveElement(IDOMHtmlElement** _retval) override;
  // A document without "hasFocus" counts as focused (1, TA_E_FAIL).
  TARESULT HasFocus(BOOL* _retval) override;
  // IDOMDocumentEvent
  TARESULT CreateEvent(const CString& strEventType, IDOMEvent** _retval) override;

 private:
  void CheckMembers() const;

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opDomObj;
  NPP m_nppInstance;
};
