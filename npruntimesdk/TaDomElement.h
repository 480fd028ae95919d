// A plain element (as made by document.createElement): node and element operations.
#pragma once

#include "npruntimesdk/TaGenericElement.h"

class CTaDomElement : public IDOMElement, public CTaGenericElement {
 public:
  CTaDomElement(NPP nppInstance, const CTaNPObjectPtr& opNodeObj);
  ~CTaDomElement() override;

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

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opNodeObj;
  NPP m_nppInstance;
};
