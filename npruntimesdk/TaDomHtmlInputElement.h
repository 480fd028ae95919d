// An INPUT element: value (as page text or as the browser's UTF-8), name, id, type, maximum
// length, form, caret and selection. The four selection-position operations may be called from
// any thread: in Firefox 3.0 and later they run on the browser's main thread.
#pragma once

#include "npruntimesdk/TaDomHtmlElement.h"
#include "npruntimesdk/TaNpnGate.h"

// Operations that a main-thread call runs (the id of TaAsyncCallParam).
enum ETaInputAsyncCallID {
  eGetSelectionStartAsyncCallID = 1,
  eSetSelectionStartAsyncCallID = 2,
  eGetSelectionEndAsyncCallID = 3,
  eSetSelectionEndAsyncCallID = 4,
};

class CTaDomHtmlInputElement : public IDOMHtmlInputElement,
                               public IDOMHtmlInputSelection,
                               public CTaDomHtmlElement,
                               public CTaAsyncCallTarget {
 public:
  CTaDomHtmlInputElement(NPP nppInstance, const CTaNPObjectPtr& opInputObj);
  ~CTaDomHtmlInputElement() override;

  // ITaUnknown
  TARESULT QueryInterface(REFIID iid, void** ppvObject) override;
  LONG AddRef() override;
  LONG Release() override;
  // IDOMHtmlInputElement
  TARESULT GetName(CString& strName) override;
  TARESULT GetId(CString& strId) override;
  TARESULT SetName(const CString& strName) override;
  // An unreadable value gives "" and TA_OK.
  TARESULT GetValue(CString& strValue) override;
  TARESULT GetValueNPString(NPString& npsValue) override;
  TARESULT SetValue(const CString& strValue) override;
  TARESULT SetValueNPString(const NPString& npsValue) override;
  // A field outside any form: TA_E_FAIL without a report, *_retval kept.
  TARESULT GetForm(IDOMHtmlFormElement** _retval) override;
  TARESULT Blur() override;
  TARESULT Focus() override;
  TARESULT GetMaxLength(int* aMaxLength) override;
  TARESULT SetMaxLength(int nMaxLength) override;
  TARESULT GetType(CString& strType) override;
  TARESULT SetType(const CString& strType) override;
  // IDOMHtmlInputSelection. Through the main thread the four position operations answer
  // TA_OK whether or not the body ran in time.
  TARESULT GetTextLength(int* aTextLength) override;
  TARESULT GetSelectionStart(int* aSelectionStart) override;
  TARESULT SetSelectionStart(int nSelectionStart) override;
  TARESULT GetSelectionEnd(int* aSelectionEnd) override;
  TARESULT SetSelectionEnd(int nSelectionEnd) override;
  TARESULT SetSelectionRange(int nSelectionStart, int nSelectionEnd) override;

  // CTaAsyncCallTarget: runs a position operation's body on the main thread.
  BOOL RunAsyncCall(int id, INT_PTR pValue) override;

 private:
  void CheckMembers() const;
  // TRUE when the calling thread may not touch the page: Firefox 3.0 and later, and not the
  // thread that created the instance.
  BOOL IsMainThreadRequired();
  // The position operations: directly, or through the main thread.
  TARESULT CallPositionOperation(int id, INT_PTR pValue);
  TARESULT RunPositionBody(int id, INT_PTR pValue);
  // A null pnPosition is reported as szParameter.
  TARESULT GetPosition(const char* szName, int* pnPosition, const char* szParameter);
  TARESULT SetPosition(const char* szName, int nPosition);

  LONG m_nRefCnt;
  CTaNPObjectPtr m_opInputObj;
  NPP m_nppInstance;
  HANDLE m_hAsyncCallEvent;
};
