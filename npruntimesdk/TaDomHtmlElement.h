// An HTML element: node, element, event-target, inline-style and metrics operations. The
// window, frames, history, body, input, object and form wrappers are built on it.
#pragma once

#include "npruntimesdk/TaGenericHtmlElement.h"

class CTaDomHtmlElement : public IDOMHtmlElement,
                          public IDOMEventTarget,
                          public IDOMElementCSSInlineStyle,
                          public IDOMHtmlElementMetrics,
                          public CTaGenericHtmlElement {
 public:
  CTaDomHtmlElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj);
  ~CTaDomHtmlElement() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMNode
  TARESULT GetDummy(CString& strDummy) override;
  TARESULT IsSameNode(IDOMNode* other, BOOL* _retval) override;
  TARESULT GetNodeObject(CTaNPObjectPtr& opNode) override;
  TARESULT GetNodeName(CString& strNodeName) override;
  TARESULT AppendChild(IDOMNode* newChild, IDOMNode** _retval) override;
  // IDOMElement
  TARESULT GetElementObject(CTaNPObjectPtr& opElement) override;
  TARESULT GetAttribute(const CString& strName, CString& strValue) override;
  TARESULT SetAttribute(const CString& strName, const CString& strValue) override;
  // IDOMHtmlElement
  TARESULT ReservedElement(LPVOID pReserved) override;
  // IDOMEventTarget
  TARESULT AddEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                            BOOL useCapture) override;
  TARESULT RemoveEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                               BOOL useCapture) override;
  TARESULT DispatchEvent(IDOMEvent* event, BOOL* _retval) override;
  // IDOMElementCSSInlineStyle
  TARESULT GetStyle(IDOMCSSStyleDeclaration** _retval) override;
  // IDOMHtmlElementMetrics
  TARESULT GetOffsetTop(int* pnOffsetTop) override;
  TARESULT GetOffsetLeft(int* pnOffsetLeft) override;
  TARESULT GetOffsetWidth(int* pnOffsetWidth) override;
  TARESULT GetOffsetHeight(int* pnOffsetHeight) override;
  TARESULT GetOffsetParent(IDOMElement** _retval) override;
  TARESULT GetScrollTop(int* pnScrollTop) override;
  TARESULT GetScrollLeft(int* pnScrollLeft) override;
  TARESULT GetClientHeight(int* pnClientHeight) override;
  TARESULT GetClientWidth(int* pnClientWidth) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opElementObj;
  NPP m_nppInstance;
};
