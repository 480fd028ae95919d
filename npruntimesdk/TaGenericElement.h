// The node, element, event-target and inline-style operations that every element wrapper
// shares, on one element's scripting object.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaGenericElement {
 public:
  CTaGenericElement(NPP nppInstance, const CTaNPObjectPtr& opElementObj);
  virtual ~CTaGenericElement();

  // IDOMNode
  TARESULT GetDummy(CString& strDummy);
  TARESULT IsSameNode(IDOMNode* other, BOOL* _retval);
  TARESULT GetNodeObject(CTaNPObjectPtr& opNode);
  TARESULT GetNodeName(CString& strNodeName);
  TARESULT AppendChild(IDOMNode* newChild, IDOMNode** _retval);
  // IDOMElement
  TARESULT GetElementObject(CTaNPObjectPtr& opElement);
  TARESULT GetAttribute(const CString& strName, CString& strValue);
  TARESULT SetAttribute(const CString& strName, const CString& strValue);
  // IDOMEventTarget
  TARESULT AddEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                            BOOL useCapture);
  TARESULT RemoveEventListener(const CString& strType, const CTaNPObjectPtr& listener,
                               BOOL useCapture);
  TARESULT DispatchEvent(IDOMEvent* event, BOOL* _retval);
  // IDOMElementCSSInlineStyle
  TARESULT GetStyle(IDOMCSSStyleDeclaration** _retval);

 private:
  void CheckMembers() const;
  // The scripting object of the other node or new child into opNode; FALSE (reported) when
  // there is none.
  BOOL TakeNodeObject(IDOMNode* pNode, CTaNPObjectPtr& opNode);

  CTaNPObjectPtr m_opElementObj;
  NPP m_nppInstance;
};
