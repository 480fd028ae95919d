// A list of elements (getElementsByTagName).
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

class CTaDomNodeList : public IDOMNodeList {
 public:
  CTaDomNodeList(NPP nppInstance, const CTaNPObjectPtr& opNodeList);
  virtual ~CTaDomNodeList();

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMNodeList
  TARESULT GetLength(int* pnLength) override;
  TARESULT Item(int nIndex, IDOMHtmlElement** _retval) override;

 private:
  void CheckMembers() const;

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opNodeList;
  NPP m_nppInstance;
};
