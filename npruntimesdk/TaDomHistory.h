// The history of a window.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"

class CTaDomHistory : public IDOMHistory, public CTaDomHtmlElement {
 public:
  CTaDomHistory(NPP nppInstance, const CTaNPObjectPtr& opHistoryObj);
  ~CTaDomHistory() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHistory
  TARESULT ReservedHistory(LPVOID pReserved) override;
  TARESULT GetNavigationMode(CString& strMode) override;
  TARESULT SetNavigationMode(const CString& strMode) override;

 private:
  void CheckMembers() const;

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opHistoryObj;
  NPP m_nppInstance;
};
