// The page's HTML document: title, address, body, cookie, and wrappers of its elements.
#pragma once

#include "npruntimesdk/TaDomDocument.h"

class CTaDomHtmlDocument : public IDOMHtmlDocument, public CTaDomDocument {
 public:
  CTaDomHtmlDocument(NPP nppInstance, const CTaNPObjectPtr& opDomObj);
  ~CTaDomHtmlDocument() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMDocument, passed to CTaDomDocument
  TARESULT CreateElement(const CString& strTagName, IDOMElement** _retval) override;
  TARESULT GetDefaultView(IDOMViewCSS** _retval) override;
  TARESULT GetElementsByTagName(const CString& strName, IDOMNodeList** _retval) override;
  TARESULT GetElementById(const CString& strId, IDOMHtmlElement** _retval) override;
  TARESULT GetActiveElement(IDOMHtmlElement** _retval) override;
  TARESULT HasFocus(BOOL* _retval) override;
  // IDOMHtmlDocument
  TARESULT GetTitle(CString& strTitle) override;
  TARESULT SetTitle(const CString& strTitle) override;
  TARESULT GetURL(CString& strURL) override;
  TARESULT GetBody(IDOMHtmlBodyElement** _retval) override;
  TARESULT GetElementFromObject(CTaNPObjectPtr opElement, IDOMHtmlElement** _retval) override;
  TARESULT GetCookie(CString& strCookie) override;

 private:
  void CheckMembers() const;

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opDomObj;
  NPP m_nppInstance;
};
