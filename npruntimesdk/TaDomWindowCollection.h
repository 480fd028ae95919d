// The frames of a window.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"

class CTaDomWindowCollection : public IDOMWindowCollection, public CTaDomHtmlElement {
 public:
  CTaDomWindowCollection(NPP nppInstance, const CTaNPObjectPtr& opCollectionObj);
  ~CTaDomWindowCollection() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMWindowCollection
  TARESULT ReservedCollection() override;
  TARESULT GetLength(int* pnLength) override;

 private:
  LONG m_nRefCnt;
  CTaNPObjectPtr m_opCollectionObj;
  NPP m_nppInstance;
};
