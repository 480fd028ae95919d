// What every wrapper does with its scripting object: read a property, write a property, call a
// method, make a child wrapper from an object result; the strings between the ANSI code page
// and the browser's UTF-8; and the tag-based creation of typed element wrappers (CTaDomUtil).
#pragma once

#include <new>

#include <windows.h>

#include "diagnostics/LogReport.h"
#include "foundation/KesString.h"
#include "npapi/npruntime.h"
#include "npruntimesdk/TaDomInterfaces.h"
#include "npruntimesdk/TaNPObjectPtr.h"

// --- Checks at the start of an operation ---------------------------------------------------

// A null out parameter is reported with its name and fails the operation before any browser
// call.
#define TA_CHECK_OUT(p) \
  do {                  \
    if (!(p)) {         \
      LOG_ASSERT(p);    \
      return TA_E_FAIL; \
    }                   \
  } while (0)

// --- Strings ------------------------------------------------------------------------------

// The text converted from the ANSI code page to UTF-8 in a new NPN_MemAlloc block of exactly its
// bytes, no terminator (an empty text gives length 0). FALSE, reported, when the text cannot be
// converted or the block cannot be had; npsText is then empty.
BOOL TaCStringToNPString(const CString& strText, NPString& npsText);
// Page text in the ANSI code page: characters without a mapping become the code page's default
// character, and the text ends at the first NUL character.
CString TaNPStringToCString(const NPString& npsText);

// --- Values -------------------------------------------------------------------------------

// A result variant. Once handed to the browser (Receive) it is released with
// NPN_ReleaseVariantValue when this object goes.
class CTaVariant {
 public:
  CTaVariant() : m_bReceived(FALSE) { VOID_TO_NPVARIANT(m_npVariant); }
  ~CTaVariant();
  CTaVariant(const CTaVariant&) = delete;
  CTaVariant& operator=(const CTaVariant&) = delete;

  NPVariant* Receive() {
    m_bReceived = TRUE;
    return &m_npVariant;
  }
  const NPVariant& Get() const { return m_npVariant; }
  NPVariantType Type() const { return m_npVariant.type; }

  // Each answers FALSE, touching nothing, for a type it does not accept.
  // A string (type 5), converted from UTF-8 to the ANSI code page.
  BOOL ToString(CString& strValue) const;
  // An int32, or a double truncated toward zero.
  BOOL ToNumber(int& nValue) const;
  // A bool as 1 or 0.
  BOOL ToBool(BOOL& bValue) const;
  // The object of type 6 (not retained), else null.
  NPObject* ToObject() const;

 private:
  NPVariant m_npVariant;
  BOOL m_bReceived;
};

// Arguments of a method call. Strings are converted and allocated when the call is made; those
// are released (NPN_ReleaseVariantValue) when this object goes.
class CTaArgs {
 public:
  CTaArgs() : m_nCount(0) {}
  ~CTaArgs();
  CTaArgs(const CTaArgs&) = delete;
  CTaArgs& operator=(const CTaArgs&) = delete;

  CTaArgs& String(const CString& strValue);
  CTaArgs& Int(int nValue);
  CTaArgs& Bool(BOOL bValue);
  // The object, not retained; an empty holder gives null.
  CTaArgs& Object(const CTaNPObjectPtr& opObject);

  // Builds the variants; FALSE (reported) when a string cannot be made.
  BOOL Build();
  const NPVariant* Variants() const { return m_args; }
  uint32_t Count() const { return static_cast<uint32_t>(m_nCount); }

 private:
  enum { eMaxArgs = 3 };
  NPVariant* Add();

  NPVariant m_args[eMaxArgs];
  CString m_strSources[eMaxArgs];
  BOOL m_bString[eMaxArgs];
  BOOL m_bBuilt[eMaxArgs];
  int m_nCount;
};

// --- Scripting procedures -----------------------------------------------------------------

enum ETaAccess {
  eTaAccessDone = 0,  // the browser answered; the result is in the variant
  eTaAccessAbsent,    // NPN_HasProperty or NPN_HasMethod answered false
  eTaAccessFailed,    // the access itself failed
};

enum ETaAbsence {
  eTaReportAbsent = 0,
  eTaQuietAbsent,
};

// Reading a property: its identifier (looked up on every call), NPN_HasProperty, then
// NPN_GetProperty into result. An absent property and a failed read are reported ("FALSE").
ETaAccess TaGetProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                        CTaVariant& result);

// Calling a method: its identifier, NPN_HasMethod, the arguments, NPN_Invoke into result. An
// absent method (unless eTaQuietAbsent) and a failed call are reported ("FALSE").
ETaAccess TaInvoke(NPP npp, const CTaNPObjectPtr& opObject, const char* szName, CTaArgs& args,
                   CTaVariant& result, ETaAbsence eAbsence = eTaReportAbsent);
// The same in two steps, for operations that do something between the method check and the call.
// NPN_GetStringIdentifier and NPN_HasMethod: FALSE, reported unless quiet, when it is absent.
BOOL TaHasMethod(NPP npp, const CTaNPObjectPtr& opObject, const char* szName, NPIdentifier& id,
                 ETaAbsence eAbsence = eTaReportAbsent);
// The arguments and NPN_Invoke of a checked method; eTaAccessFailed (reported) when it fails.
ETaAccess TaInvokeMethod(NPP npp, const CTaNPObjectPtr& opObject, NPIdentifier id, CTaArgs& args,
                         CTaVariant& result);

// The presence check that a write makes before it writes.
enum ETaPresenceCheck {
  eTaNoPresenceCheck = 0,
  eTaFailWhenAbsent,         // reported, TA_E_FAIL, nothing written
  eTaFailQuietlyWhenAbsent,  // TA_E_FAIL, nothing written, no report
  eTaWriteWhenAbsent,        // reported, and the write is still made
};

// Writing a property: its identifier, the presence check, the argument, NPN_SetProperty, and
// the release of the argument whether the write succeeded or not. TA_OK or TA_E_FAIL; a failed
// write is reported.
TARESULT TaSetProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                       const CString& strValue, ETaPresenceCheck eCheck);
TARESULT TaSetProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName, int nValue,
                       ETaPresenceCheck eCheck);
// The browser string is written unchanged, without a presence check; its NPN_MemAlloc block is
// released with the argument.
TARESULT TaSetPropertyNPString(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                               const NPString& npsValue);

// Reads a string property: TA_OK with the text. Absent: TA_E_FAIL, strValue kept. A failed
// read or a result that is no string (reported) as eFailure says.
enum ETaStringFailure {
  eTaStringKept = 0,   // TA_E_FAIL, strValue kept
  eTaStringEmptied,    // TA_E_FAIL, strValue emptied
  eTaStringEmptiedOk,  // TA_OK, strValue emptied
};
TARESULT TaGetStringProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                             CString& strValue, ETaStringFailure eFailure);

// Reads a number property (int32, or a double truncated toward zero): TA_OK. Absent: TA_E_FAIL,
// *pnValue kept. A failed read or another type (reported): TA_E_FAIL, and *pnValue =
// *pnFailureValue when that is given.
TARESULT TaGetNumberProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                             int* pnValue, const int* pnFailureValue = NULL);

// Calls a method without arguments and drops its result: TA_OK, or TA_E_FAIL when it is absent
// or the call fails (both reported).
TARESULT TaCallVoidMethod(NPP npp, const CTaNPObjectPtr& opObject, const char* szName);

// Makes a wrapper of class T from the instance and the holder and hands out its interface I
// with one reference. When the wrapper cannot be made, szRetval and "FALSE" are reported and
// *ppOut is null.
template <class T, class I>
TARESULT TaHandOutWrapper(NPP npp, const CTaNPObjectPtr& opObject, I** ppOut,
                          const char* szRetval) {
  T* pWrapper = new (std::nothrow) T(npp, opObject);
  if (!pWrapper) {
    LOG_ASSERTION("%s", szRetval);
    LOG_ASSERT(FALSE);
    *ppOut = NULL;
    return TA_E_FAIL;
  }
  I* pInterface = pWrapper;
  pInterface->AddRef();
  *ppOut = pInterface;
  return TA_OK;
}

// The same for an object result: a holder of the object (one more reference) for the time of
// the construction.
template <class T, class I>
TARESULT TaHandOutWrapper(NPP npp, NPObject* pObject, I** ppOut, const char* szRetval) {
  CTaNPObjectPtr opObject(pObject);
  return TaHandOutWrapper<T>(npp, opObject, ppOut, szRetval);
}

// Makes a wrapper of class T around pObject, queries it for iid and hands that interface out
// with one reference for the caller (the reference taken at construction is released). When
// the wrapper cannot be made szWrapper is reported, when the query fails szInterface, each
// followed by "FALSE"; *ppOut is then null.
template <class T, class I>
TARESULT TaHandOutQueried(NPP npp, NPObject* pObject, REFIID iid, I** ppOut, const char* szWrapper,
                          const char* szInterface) {
  CTaNPObjectPtr opObject(pObject);
  T* pWrapper = new (std::nothrow) T(npp, opObject);
  if (!pWrapper) {
    LOG_ASSERTION("%s", szWrapper);
    LOG_ASSERT(FALSE);
    *ppOut = NULL;
    return TA_E_FAIL;
  }
  pWrapper->AddRef();
  void* pvInterface = NULL;
  const TARESULT rv = pWrapper->QueryInterface(iid, &pvInterface);
  pWrapper->Release();
  if (!TA_SUCCEEDED(rv)) {
    LOG_ASSERTION("%s", szInterface);
    LOG_ASSERT(FALSE);
    *ppOut = NULL;
    return TA_E_FAIL;
  }
  *ppOut = static_cast<I*>(pvInterface);
  return TA_OK;
}

// What a wrapper getter gives for a result that is no object.
enum ETaWrongType {
  eTaWrongTypeNull = 0,     // reported, null out parameter
  eTaWrongTypeKept,         // reported, out parameter kept
  eTaWrongTypeKeptQuietly,  // out parameter kept, no report
};

// Reads an object property and hands out a new wrapper T around it as its interface I. Absent:
// TA_E_FAIL, out kept. Failed read: null, TA_E_FAIL. Another type: TA_E_FAIL as eWrongType says.
template <class T, class I>
TARESULT TaGetWrapperProperty(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                              I** _retval, const char* szRetval, ETaWrongType eWrongType) {
  CTaVariant result;
  const ETaAccess eAccess = TaGetProperty(npp, opObject, szName, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessDone && result.ToObject())
    return TaHandOutWrapper<T>(npp, result.ToObject(), _retval, szRetval);
  if (eAccess == eTaAccessDone && eWrongType != eTaWrongTypeKeptQuietly) LOG_ASSERT(FALSE);
  if (eAccess == eTaAccessFailed || eWrongType == eTaWrongTypeNull) *_retval = NULL;
  return TA_E_FAIL;
}

// Calls a method and hands out a new wrapper T around its object result as its interface I.
// Absent: TA_E_FAIL, out kept. Failed call or another type (reported): null, TA_E_FAIL.
template <class T, class I>
TARESULT TaCallWrapperMethod(NPP npp, const CTaNPObjectPtr& opObject, const char* szName,
                             CTaArgs& args, I** _retval, const char* szRetval) {
  CTaVariant result;
  const ETaAccess eAccess = TaInvoke(npp, opObject, szName, args, result);
  if (eAccess == eTaAccessAbsent) return TA_E_FAIL;
  if (eAccess == eTaAccessDone && result.ToObject())
    return TaHandOutWrapper<T>(npp, result.ToObject(), _retval, szRetval);
  if (eAccess == eTaAccessDone) LOG_ASSERT(FALSE);
  *_retval = NULL;
  return TA_E_FAIL;
}

// --- Typed element wrappers -----------------------------------------------------------------

namespace CTaDomUtil {

// The object's "tagName", or "" when it is absent, unreadable or not a string (each reported).
CString GetTagName(NPP nppInstance, CTaNPObjectPtr opObject);
// getAttribute("type") of the object, or "" when the method is absent or the call fails
// (reported) or the answer is no string (quietly).
CString GetTypeAttribute(NPP nppInstance, CTaNPObjectPtr opObject);
// The typed wrapper of the element, by tag: input, form, object and embed (Flash or not), as
// its IDOMHtmlElement with one reference. Any other tag: reported, null, TA_E_FAIL.
TARESULT CreateHtmlElement(NPP nppInstance, CTaNPObjectPtr opObject, IDOMHtmlElement** _retval);

}  // namespace CTaDomUtil
