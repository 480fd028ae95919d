#include "npruntimesdk/TaDomUtil.h"

#include <limits.h>
#include <string.h>

#include <vector>

#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/TaDomHtmlFlashObjectElement.h"
#include "npruntimesdk/TaDomHtmlFormElement.h"
#include "npruntimesdk/TaDomHtmlInputElement.h"
#include "npruntimesdk/TaDomHtmlObjectElement.h"
#include "npruntimesdk/npngate.h"

// --- Strings ------------------------------------------------------------------------------

BOOL TaCStringToNPString(const CString& strText, NPString& npsText) {
  npsText.UTF8Characters = NULL;
  npsText.UTF8Length = 0;
  std::vector<char> utf8;
  const int nLength = strText.GetLength();
  if (nLength > 0) {
    const int nWide = MultiByteToWideChar(CP_ACP, 0, strText, nLength, NULL, 0);
    if (nWide <= 0) {
      LOG_ASSERT(nWide > 0);
      return FALSE;
    }
    std::vector<WCHAR> wide(nWide);
    MultiByteToWideChar(CP_ACP, 0, strText, nLength, wide.data(), nWide);
    const int nUtf8 = WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, NULL, 0, NULL, NULL);
    if (nUtf8 <= 0) {
      LOG_ASSERT(nUtf8 > 0);
      return FALSE;
    }
    utf8.resize(nUtf8);
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), nWide, utf8.data(), nUtf8, NULL, NULL);
  }
  NPUTF8* pBlock = static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(utf8.size())));
  if (!pBlock && !utf8.empty()) {
    LOG_ASSERT(pBlock);
    return FALSE;
  }
  if (!utf8.empty()) memcpy(pBlock, utf8.data(), utf8.size());
  npsText.UTF8Characters = pBlock;
  npsText.UTF8Length = static_cast<uint32_t>(utf8.size());
  return TRUE;
}

CString TaNPStringToCString(const NPString& npsText) {
  const uint32_t nLength = npsText.UTF8Characters ? npsText.UTF8Length : 0;
  if (nLength == 0) return CString();
  if (nLength > static_cast<uint32_t>(INT_MAX)) {
    LOG_ASSERT(nLength <= static_cast<uint32_t>(INT_MAX));
    return CString();
  }
  const int nBytes = static_cast<int>(nLength);
  const int nWide = MultiByteToWideChar(CP_UTF8, 0, npsText.UTF8Characters, nBytes, NULL, 0);
  if (nWide <= 0) {
    LOG_ASSERT(nWide > 0);
    return CString();
  }
  std::vector<WCHAR> wide(nWide + 1, 0);
  MultiByteToWideChar(CP_UTF8, 0, npsText.UTF8Characters, nBytes, wide.data(), nWide);
  // Up to the first NUL character, terminator included.
  const int nText = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, NULL, 0, NULL, NULL);
  if (nText <= 0) {
    LOG_ASSERT(nText > 0);
    return CString();
  }
  CString strText;
  LPSTR lpszText = strText.GetBuffer(nText);
  WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, lpszText, nText, NULL, NULL);
  strText.ReleaseBuffer();
  return strText;
}

// --- Values -------------------------------------------------------------------------------

CTaVariant::~CTaVariant() {
  if (m_bReceived) NPN_ReleaseVariantValue(&m_npVariant);
}

BOOL CTaVariant::ToString(CString& strValue) const {
  if (m_npVariant.type != NPVariantType_String) return FALSE;
  strValue = TaNPStringToCString(m_npVariant.value.stringValue);
  return TRUE;
}

BOOL CTaVariant::ToNumber(int& nValue) const {
  if (m_npVariant.type == NPVariantType_Int32) {
    nValue = m_npVariant.value.intValue;
    return TRUE;
  }
  if (m_npVariant.type == NPVariantType_Double) {
    nValue = TruncateDoubleToInt32(m_npVariant.value.doubleValue);
    return TRUE;
  }
  return FALSE;
}

BOOL CTaVariant::ToBool(BOOL& bValue) const {
  if (m_npVariant.type != NPVariantType_Bool) return FALSE;
  bValue = m_npVariant.value.boolValue ? TRUE : FALSE;
  return TRUE;
}

NPObject* CTaVariant::ToObject() const {
  return m_npVariant.type == NPVariantType_Object ? m_npVariant.value.objectValue : NULL;
}

CTaArgs::~CTaArgs() {
  for (int i = 0; i < m_nCount; ++i)
    if (m_bString[i] && m_bBuilt[i]) NPN_ReleaseVariantValue(&m_args[i]);
}

NPVariant* CTaArgs::Add() {
  if (m_nCount >= eMaxArgs) {
    LOG_ASSERT(m_nCount < eMaxArgs);
    return NULL;
  }
  const int i = m_nCount++;
  m_bString[i] = FALSE;
  m_bBuilt[i] = FALSE;
  NULL_TO_NPVARIANT(m_args[i]);
  return &m_args[i];
}

CTaArgs& CTaArgs::String(const CString& strValue) {
  if (Add()) {
    m_strSources[m_nCount - 1] = strValue;
    m_bString[m_nCount - 1] = TRUE;
  }
  return *this;
}

CTaArgs& CTaArgs::Int(int nValue) {
  if (NPVariant* pArg = Add()) INT32_TO_NPVARIANT(nValue, *pArg);
  return *this;
}

CTaArgs& CTaArgs::Bool(BOOL bValue) {
  if (NPVariant* pArg = Add()) BOOLEAN_TO_NPVARIANT(bValue, *pArg);
  return *this;
}

CTaArgs& CTaArgs::Object(const CTaNPObjectPtr& opObject) {
  if (NPVariant* pArg = Add()) {
    if (opObject.IsValid())
      OBJECT_TO_NPVARIANT(opObject.Get(), *pArg);
    else
      NULL_TO_NPVARIANT(*pArg);
  }
  return *this;
}

BOOL CTaArgs::Build() {
  for (int i = 0; i < m_nCount; ++i) {
    if (!m_bString[i] || m_bBuilt[i]) continue;
    NPString npsValue;
    if (!TaCStringToNPString(m_strSources[i], npsValue)) return FALSE;
    STRINGN_TO_NPVARIANT(npsValue.UTF8Characters, npsValue.UTF8Length, m_args[i]);
    m_bBuilt[i] = TRUE;
  }
  return TRUE;
}

// --- Scripting procedures -----------------------------------------------------------------

namespace {

// The browser's identifier for a member name of a held object; null (reported) when there is
// no object or the browser gives no identifier: no other browser function may be handed those.
NPIdentifier StringIdentifier(const CTaNPObjectPtr& opObject, const char* szName) {
  if (!opObject.IsValid()) {
    LOG_ASSERT(opObject.IsValid());
    return NULL;
  }
  NPIdentifier id = NPN_GetStringIdentifier(szName);
  LOG_ASSERT(id != NULL);
  return id;
}

}  // namespace

ETaAccess TaGetProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                        CTaVariant& result) {
  NPIdentifier id = StringIdentifier(opObject, szName);
  if (id == NULL) return eTaAccessFailed;
  if (!NPN_HasProperty(npp, opObject.Get(), id)) {
    LOG_ASSERT(FALSE);
    return eTaAccessAbsent;
  }
  if (!NPN_GetProperty(npp, opObject.Get(), id, result.Receive())) {
    LOG_ASSERT(FALSE);
    return eTaAccessFailed;
  }
  return eTaAccessDone;
}

BOOL TaHasMethod(NPP npp, const CTaNPObjectPtr& opObject, const char* szName, NPIdentifier& id,
                 ETaAbsence eAbsence) {
  id = StringIdentifier(opObject, szName);
  if (id == NULL) return FALSE;
  if (NPN_HasMethod(npp, opObject.Get(), id)) return TRUE;
  if (eAbsence == eTaReportAbsent) LOG_ASSERT(FALSE);
  return FALSE;
}

ETaAccess TaInvokeMethod(NPP npp, const CTaNPObjectPtr& opObject, NPIdentifier id, CTaArgs& args,
                         CTaVariant& result) {
  if (!args.Build()) return eTaAccessFailed;
  if (!opObject.IsValid() || id == NULL) {
    LOG_ASSERT(opObject.IsValid() && id != NULL);
    return eTaAccessFailed;
  }
  if (!NPN_Invoke(npp, opObject.Get(), id, args.Variants(), args.Count(), result.Receive())) {
    LOG_ASSERT(FALSE);
    return eTaAccessFailed;
  }
  return eTaAccessDone;
}

ETaAccess TaInvoke(NPP npp, const CTaNPObjectPtr& opObject, const char* szName, CTaArgs& args,
                   CTaVariant& result, ETaAbsence eAbsence) {
  NPIdentifier id;
  if (!TaHasMethod(npp, opObject, szName, id, eAbsence)) return eTaAccessAbsent;
  return TaInvokeMethod(npp, opObject, id, args, result);
}

namespace {

// The identifier and the presence check of a write; FALSE when nothing may be written.
BOOL PrepareWrite(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                  ETaPresenceCheck eCheck, NPIdentifier& id) {
  id = StringIdentifier(opObject, szName);
  if (id == NULL) return FALSE;
  if (eCheck == eTaNoPresenceCheck || NPN_HasProperty(npp, opObject.Get(), id)) return TRUE;
  if (eCheck != eTaFailQuietlyWhenAbsent) LOG_ASSERT(FALSE);
  return eCheck == eTaWriteWhenAbsent;
}

// NPN_SetProperty, then the release of the argument, whatever the outcome.
TARESULT WriteAndRelease(NPP npp, const CTaNPObjectPtr& opObject, NPIdentifier id, NPVariant& arg) {
  const bool bWritten = NPN_SetProperty(npp, opObject.Get(), id, &arg);
  NPN_ReleaseVariantValue(&arg);
  if (!bWritten) {
    LOG_ASSERT(FALSE);
    return TA_E_FAIL;
  }
  return TA_OK;
}

}  // namespace

TARESULT TaSetProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                       const CString& strValue, ETaPresenceCheck eCheck) {
  NPIdentifier id;
  if (!PrepareWrite(npp, opObject, szName, eCheck, id)) return TA_E_FAIL;
  NPString npsValue;
  if (!TaCStringToNPString(strValue, npsValue)) return TA_E_FAIL;
  NPVariant arg;
  STRINGN_TO_NPVARIANT(npsValue.UTF8Characters, npsValue.UTF8Length, arg);
  return WriteAndRelease(npp, opObject, id, arg);
}

TARESULT TaSetProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName, int nValue,
                       ETaPresenceCheck eCheck) {
  NPIdentifier id;
  if (!PrepareWrite(npp, opObject, szName, eCheck, id)) return TA_E_FAIL;
  NPVariant arg;
  INT32_TO_NPVARIANT(nValue, arg);
  return WriteAndRelease(npp, opObject, id, arg);
}

TARESULT TaSetPropertyNPString(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                               const NPString& npsValue) {
  NPIdentifier id;
  NPVariant arg;
  STRINGN_TO_NPVARIANT(npsValue.UTF8Characters, npsValue.UTF8Length, arg);
  if (!PrepareWrite(npp, opObject, szName, eTaNoPresenceCheck, id)) {
    NPN_ReleaseVariantValue(&arg);  // the text is ours whatever the outcome
    return TA_E_FAIL;
  }
  return WriteAndRelease(npp, opObject, id, arg);
}

TARESULT TaGetStringProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                             CString& strValue, ETaStringFailure eFailure) {
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(npp, opObject, szName, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessDone && result.ToString(strValue)) return TA_OK;
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);  // not a string
  if (eFailure != eTaStringKept) strValue.Empty();
  return eFailure == eTaStringEmptiedOk ? TA_OK : TA_E_FAIL;
}

TARESULT TaGetNumberProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                             int* pnValue, const int* pnFailureValue) {
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(npp, opObject, szName, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessDone && result.ToNumber(*pnValue)) return TA_OK;
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);  // not a number
  if (pnFailureValue) *pnValue = *pnFailureValue;
  return TA_E_FAIL;
}

TARESULT TaCallVoidMethod(NPP npp, const CTaNPObjectPtr& opObject, const char* szName) {
  CTaArgs args;
  CTaVariant result;
  return TaInvoke(npp, opObject, szName, args, result) == eTaAccessDone ? TA_OK : TA_E_FAIL;
}

// --- Typed element wrappers -----------------------------------------------------------------

namespace CTaDomUtil {

CString GetTagName(NPP nppInstance, CTaNPObjectPtr opObject) {
  CString strTagName;
  CTaVariant result;
  if (TaGetProperty(nppInstance, opObject, "tagName", result) == eTaAccessDone &&
      !result.ToString(strTagName))
    LOG_ASSERT(FALSE);
  return strTagName;
}

CString GetTypeAttribute(NPP nppInstance, CTaNPObjectPtr opObject) {
  CString strType;
  CTaArgs args;
  args.String("type");
  CTaVariant result;
  if (TaInvoke(nppInstance, opObject, "getAttribute", args, result) == eTaAccessDone)
    result.ToString(strType);  // a missing attribute (null) is no error
  return strType;
}

TARESULT CreateHtmlElement(NPP nppInstance, CTaNPObjectPtr opObject, IDOMHtmlElement** _retval) {
  TA_CHECK_OUT(_retval);
  CString strTagName = GetTagName(nppInstance, opObject);
  strTagName.MakeLower();
  if (strTagName == "input")
    return TaHandOutWrapper<CTaDomHtmlInputElement>(nppInstance, opObject, _retval, "*_retval");
  if (strTagName == "form")
    return TaHandOutWrapper<CTaDomHtmlFormElement>(nppInstance, opObject, _retval, "*_retval");
  if (strTagName == "object" || strTagName == "embed") {
    CString strType = GetTypeAttribute(nppInstance, opObject);
    strType.MakeLower();
    if (strType == "application/x-shockwave-flash")
      return TaHandOutWrapper<CTaDomHtmlFlashObjectElement>(nppInstance, opObject, _retval,
                                                            "*_retval");
    return TaHandOutWrapper<CTaDomHtmlObjectElement>(nppInstance, opObject, _retval, "*_retval");
  }
  LOG_ASSERT(FALSE);
  *_retval = NULL;
  return TA_E_FAIL;
}

}  // namespace CTaDomUtil
