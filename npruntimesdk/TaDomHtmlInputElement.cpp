#include "npruntimesdk/TaDomHtmlInputElement.h"

#include <string.h>

#include "npruntimesdk/TaBrowserInfo.h"
#include "npruntimesdk/TaDomHtmlFormElement.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/npngate.h"

CTaDomHtmlInputElement::CTaDomHtmlInputElement(NPP nppInstance, const CTaNPObjectPtr& opInputObj)
    : CTaDomHtmlElement(nppInstance, opInputObj),
      m_nRefCnt(0),
      m_opInputObj(opInputObj),
      m_nppInstance(nppInstance),
      m_hAsyncCallEvent(NULL) {
  LOG_ASSERT(m_nppInstance != NULL);
  LOG_ASSERT(m_opInputObj.IsValid());
  // Manual reset, signalled: each main-thread call resets it and waits for it.
  m_hAsyncCallEvent = CreateEventA(NULL, TRUE, TRUE, NULL);
}

CTaDomHtmlInputElement::~CTaDomHtmlInputElement() {
  if (m_hAsyncCallEvent && !CloseHandle(m_hAsyncCallEvent)) LOG_ASSERT(FALSE);
  m_hAsyncCallEvent = NULL;
}

TA_IMPLEMENT_REFCOUNT(CTaDomHtmlInputElement)

TARESULT CTaDomHtmlInputElement::QueryInterface(REFIID iid, void** ppvObject) {
  TA_CHECK_OUT(ppvObject);
  IDOMHtmlInputElement* pInput = this;
  if (iid == IID_IDOMHtmlInputElement) return TaAnswerInterface(pInput, ppvObject);
  if (iid == IID_ITaUnknown) return TaAnswerInterface<ITaUnknown>(pInput, ppvObject);
  if (iid == IID_IDOMHtmlInputSelection)
    return TaAnswerInterface(static_cast<IDOMHtmlInputSelection*>(this), ppvObject);
  if (iid == IID_IDOMHtmlElement)
    return TaAnswerInterface(static_cast<IDOMHtmlElement*>(this), ppvObject);
  return CTaDomHtmlElement::QueryInterface(iid, ppvObject);
}

void CTaDomHtmlInputElement::CheckMembers() const {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(m_opInputObj);
}

// --- IDOMHtmlInputElement ---------------------------------------------------------------

TARESULT CTaDomHtmlInputElement::GetName(CString& strName) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opInputObj, "name", strName, eTaStringEmptied);
}

TARESULT CTaDomHtmlInputElement::GetId(CString& strId) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opInputObj, "id", strId, eTaStringEmptied);
}

TARESULT CTaDomHtmlInputElement::SetName(const CString& strName) {
  CheckMembers();
  return TaSetProperty(m_nppInstance, m_opInputObj, "name", strName, eTaNoPresenceCheck);
}

TARESULT CTaDomHtmlInputElement::GetValue(CString& strValue) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opInputObj, "value", strValue, eTaStringEmptiedOk);
}

TARESULT CTaDomHtmlInputElement::GetValueNPString(NPString& npsValue) {
  CheckMembers();
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(m_nppInstance, m_opInputObj, "value", result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessFailed) return TA_OK;
  if (result.Type() != NPVariantType_String) {
    LOG_ASSERT(FALSE);
    return TA_OK;
  }
  const NPString& npsResult = result.Get().value.stringValue;
  const uint32_t nLength = npsResult.UTF8Characters ? npsResult.UTF8Length : 0;
  NPUTF8* pBlock = static_cast<NPUTF8*>(NPN_MemAlloc(nLength));
  if (!pBlock && nLength) {
    LOG_ASSERT(pBlock);
    return TA_E_FAIL;
  }
  if (nLength) memcpy(pBlock, npsResult.UTF8Characters, nLength);
  npsValue.UTF8Characters = pBlock;
  npsValue.UTF8Length = nLength;
  return TA_OK;
}

TARESULT CTaDomHtmlInputElement::SetValue(const CString& strValue) {
  CheckMembers();
  return TaSetProperty(m_nppInstance, m_opInputObj, "value", strValue, eTaNoPresenceCheck);
}

TARESULT CTaDomHtmlInputElement::SetValueNPString(const NPString& npsValue) {
  CheckMembers();
  return TaSetPropertyNPString(m_nppInstance, m_opInputObj, "value", npsValue);
}

TARESULT CTaDomHtmlInputElement::GetForm(IDOMHtmlFormElement** _retval) {
  CheckMembers();
  TA_CHECK_OUT(_retval);
  return TaGetWrapperProperty<CTaDomHtmlFormElement>(m_nppInstance, m_opInputObj, "form", _retval,
                                                     "*_retval", eTaWrongTypeKeptQuietly);
}

TARESULT CTaDomHtmlInputElement::Blur() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opInputObj, "blur");
}

TARESULT CTaDomHtmlInputElement::Focus() {
  CheckMembers();
  return TaCallVoidMethod(m_nppInstance, m_opInputObj, "focus");
}

TARESULT CTaDomHtmlInputElement::GetMaxLength(int* aMaxLength) {
  CheckMembers();
  TA_CHECK_OUT(aMaxLength);
  const int nUnreadable = -1;
  return TaGetNumberProperty(m_nppInstance, m_opInputObj, "maxLength", aMaxLength, &nUnreadable);
}

TARESULT CTaDomHtmlInputElement::SetMaxLength(int nMaxLength) {
  CheckMembers();
  return TaSetProperty(m_nppInstance, m_opInputObj, "maxLength", nMaxLength, eTaWriteWhenAbsent);
}

TARESULT CTaDomHtmlInputElement::GetType(CString& strType) {
  CheckMembers();
  return TaGetStringProperty(m_nppInstance, m_opInputObj, "type", strType, eTaStringKept);
}

TARESULT CTaDomHtmlInputElement::SetType(const CString& strType) {
  CheckMembers();
  return TaSetProperty(m_nppInstance, m_opInputObj, "type", strType, eTaWriteWhenAbsent);
}

// --- IDOMHtmlInputSelection --------------------------------------------------------------

TARESULT CTaDomHtmlInputElement::GetTextLength(int* aTextLength) {
  CheckMembers();
  TA_CHECK_OUT(aTextLength);
  const int nUnreadable = 0;
  return TaGetNumberProperty(m_nppInstance, m_opInputObj, "textLength", aTextLength, &nUnreadable);
}

TARESULT CTaDomHtmlInputElement::GetPosition(const char* szName, int* pnPosition,
                                             const char* szParameter) {
  if (!pnPosition) {
    LOG_ASSERTION("%s", szParameter);
    return TA_E_FAIL;
  }
  const int nUnreadable = 0;
  return TaGetNumberProperty(m_nppInstance, m_opInputObj, szName, pnPosition, &nUnreadable);
}

TARESULT CTaDomHtmlInputElement::SetPosition(const char* szName, int nPosition) {
  return TaSetProperty(m_nppInstance, m_opInputObj, szName, nPosition, eTaFailWhenAbsent);
}

TARESULT CTaDomHtmlInputElement::RunPositionBody(int id, INT_PTR pValue) {
  int* pnPosition = reinterpret_cast<int*>(pValue);
  switch (id) {
    case eGetSelectionStartAsyncCallID:
      return GetPosition("selectionStart", pnPosition, "aSelectionStart");
    case eSetSelectionStartAsyncCallID:
      return SetPosition("selectionStart", static_cast<int>(pValue));
    case eGetSelectionEndAsyncCallID:
      return GetPosition("selectionEnd", pnPosition, "aSelectionEnd");
    case eSetSelectionEndAsyncCallID:
      return SetPosition("selectionEnd", static_cast<int>(pValue));
  }
  return TA_E_FAIL;
}

BOOL CTaDomHtmlInputElement::RunAsyncCall(int id, INT_PTR pValue) {
  if (id < eGetSelectionStartAsyncCallID || id > eSetSelectionEndAsyncCallID) return FALSE;
  RunPositionBody(id, pValue);
  return TRUE;
}

BOOL CTaDomHtmlInputElement::IsMainThreadRequired() {
  const ETaBrowserType eBrowserType = GetBrowserInfo().GetBrowserType();
  if (eBrowserType != eBrowserFirefox3 && eBrowserType != eBrowserFirefox36 &&
      eBrowserType != eBrowserFirefox4)
    return FALSE;
  // An instance without a registered thread gives 0, which is never the current thread.
  return GetInstanceThreadMap().LookupThread(m_nppInstance) != GetCurrentThreadId();
}

TARESULT CTaDomHtmlInputElement::CallPositionOperation(int id, INT_PTR pValue) {
  CheckMembers();
  LOG_ASSERT(m_hAsyncCallEvent);
  if (!IsMainThreadRequired()) return RunPositionBody(id, pValue);
  TaAsyncCallParam callParam;
  callParam.pCallback = this;
  callParam.hAsyncCallEvent = m_hAsyncCallEvent;
  callParam.id = id;
  callParam.pValue = pValue;
  SyncPluginThreadAsyncCall(m_nppInstance, AsyncCallHandler, &callParam);
  return TA_OK;
}

TARESULT CTaDomHtmlInputElement::GetSelectionStart(int* aSelectionStart) {
  return CallPositionOperation(eGetSelectionStartAsyncCallID,
                               reinterpret_cast<INT_PTR>(aSelectionStart));
}

TARESULT CTaDomHtmlInputElement::SetSelectionStart(int nSelectionStart) {
  return CallPositionOperation(eSetSelectionStartAsyncCallID, nSelectionStart);
}

TARESULT CTaDomHtmlInputElement::GetSelectionEnd(int* aSelectionEnd) {
  return CallPositionOperation(eGetSelectionEndAsyncCallID,
                               reinterpret_cast<INT_PTR>(aSelectionEnd));
}

TARESULT CTaDomHtmlInputElement::SetSelectionEnd(int nSelectionEnd) {
  return CallPositionOperation(eSetSelectionEndAsyncCallID, nSelectionEnd);
}

TARESULT CTaDomHtmlInputElement::SetSelectionRange(int nSelectionStart, int nSelectionEnd) {
  CheckMembers();
  CTaArgs args;
  args.Int(nSelectionStart).Int(nSelectionEnd);
  CTaVariant result;
  return TaInvoke(m_nppInstance, m_opInputObj, "setSelectionRange", args, result) == eTaAccessDone
             ? TA_OK
             : TA_E_FAIL;
}
