// The controls of a form.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaArgs;

class CTaDomHtmlCollection : public IDOMHtmlCollection {
 public:
  CTaDomHtmlCollection(NPP nppInstance, const CTaNPObjectPtr& opNodeList);
  virtual ~CTaDomHtmlCollection();

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHtmlCollection
  TARESULT GetLength(int* pnLength) override;
  TARESULT Item(int nIndex, IDOMNode** _retval) override;
  TARESULT NamedItem(const CString& strName, IDOMNode** _retval) override;

 private:
  void CheckMembers() const;
  // An input field as its IDOMHtmlElement, any other control as a plain node.
  TARESULT HandOutItem(CTaArgs& args, const char* szMethod, IDOMNode** _retval);

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opNodeList;
  NPP m_nppInstance;
};
