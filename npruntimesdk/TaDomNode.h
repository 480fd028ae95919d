// A node without typed wrapper (select lists, text areas, buttons, appended nodes). Only
// GetDummy works: the node does not give out its scripting object.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaDomNode : public IDOMNode {
 public:
  CTaDomNode(NPP nppInstance, const CTaNPObjectPtr& opNodeObj);
  virtual ~CTaDomNode();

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

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opNodeObj;
  NPP m_nppInstance;
};
