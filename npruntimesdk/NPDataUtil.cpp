#include "npruntimesdk/NPDataUtil.h"

#include <limits.h>
#include <string.h>

#include "diagnostics/LogReport.h"
#include "npruntimesdk/npngate.h"

namespace {

void EmptyStringVariant(NPVariant* pVariant) {
  pVariant->type = NPVariantType_String;
  pVariant->value.stringValue.UTF8Characters = NULL;
  pVariant->value.stringValue.UTF8Length = 0;
}

}  // namespace

BOOL NPStringToCString(const NPString& npString, CString& strValue) {
  const uint32_t nLength = npString.UTF8Characters ? npString.UTF8Length : 0;
  if (nLength >= static_cast<uint32_t>(INT_MAX)) {
    LOG_ASSERT(nLength < static_cast<uint32_t>(INT_MAX));
    return FALSE;
  }
  CString strText;
  LPSTR lpszBuffer = strText.GetBuffer(static_cast<int>(nLength) + 1);
  memset(lpszBuffer, 0, nLength + 1);
  if (nLength) memcpy(lpszBuffer, npString.UTF8Characters, nLength);
  strText.ReleaseBuffer();  // cut at the first zero byte
  strValue = strText;
  return TRUE;
}

int TruncateDoubleToInt32(double dValue) {
  // Out of the 64-bit range (or not a number) there is no integer to take bits from.
  if (!(dValue > -9223372036854775808.0 && dValue < 9223372036854775808.0)) return 0;
  return static_cast<int>(
      static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(dValue))));
}

BOOL NPVariantToCString(const NPVariant& npValue, CString& strValue) {
  if (npValue.type != NPVariantType_String) {
    LOG_ASSERT(FALSE);
    return FALSE;
  }
  return NPStringToCString(npValue.value.stringValue, strValue);
}

BOOL NPVariantToInt32(const NPVariant& npValue, int& nValue) {
  if (npValue.type != NPVariantType_Int32) {
    LOG_ASSERT(FALSE);
    return FALSE;
  }
  nValue = npValue.value.intValue;
  return TRUE;
}

BOOL NPVariantToDouble(const NPVariant& npValue, double& dValue) {
  if (npValue.type != NPVariantType_Double) {
    LOG_ASSERT(FALSE);
    return FALSE;
  }
  dValue = npValue.value.doubleValue;
  return TRUE;
}

BOOL NPVariantToNumber(const NPVariant& npValue, int& nValue) {
  if (npValue.type == NPVariantType_Int32) {
    nValue = npValue.value.intValue;
    return TRUE;
  }
  if (npValue.type == NPVariantType_Double) {
    nValue = TruncateDoubleToInt32(npValue.value.doubleValue);
    return TRUE;
  }
  LOG_ASSERT(FALSE);
  return FALSE;
}

BOOL NPVariantToBool(const NPVariant& npValue, BOOL& bValue) {
  if (npValue.type != NPVariantType_Bool) {
    LOG_ASSERT(FALSE);
    return FALSE;
  }
  bValue = npValue.value.boolValue ? TRUE : FALSE;
  return TRUE;
}

BOOL NPVariantToObject(const NPVariant& npValue, NPObject*& pObject) {
  if (npValue.type != NPVariantType_Object) {
    LOG_ASSERT(FALSE);
    return FALSE;
  }
  pObject = npValue.value.objectValue;
  return TRUE;
}

BOOL NPVariantToVariant(const NPVariant& npValue, VARIANT* pVariant) {
  if (!pVariant) {
    LOG_ASSERT(pVariant);
    return FALSE;
  }
  switch (npValue.type) {
    case NPVariantType_Void:
      VariantClear(pVariant);
      return TRUE;
    case NPVariantType_Null:
      VariantClear(pVariant);
      pVariant->vt = VT_NULL;
      return TRUE;
    case NPVariantType_Bool:
      VariantClear(pVariant);
      pVariant->vt = VT_BOOL;
      pVariant->boolVal = npValue.value.boolValue ? VARIANT_TRUE : VARIANT_FALSE;
      return TRUE;
    case NPVariantType_Int32:
      VariantClear(pVariant);
      pVariant->vt = VT_I4;
      pVariant->lVal = npValue.value.intValue;
      return TRUE;
    case NPVariantType_Double:
      VariantClear(pVariant);
      pVariant->vt = VT_R8;
      pVariant->dblVal = npValue.value.doubleValue;
      return TRUE;
    case NPVariantType_String: {
      CString strValue;
      const BOOL bRead = NPVariantToCString(npValue, strValue);
      if (!bRead) LOG_ASSERTION("%s", "NPVariantToCString(npValue, strValue)");
      const int nLength = strValue.GetLength();
      const int nWide = nLength ? MultiByteToWideChar(CP_ACP, 0, strValue, nLength, NULL, 0) : 0;
      BSTR bstrValue = SysAllocStringLen(NULL, static_cast<UINT>(nWide));
      if (bstrValue && nWide) MultiByteToWideChar(CP_ACP, 0, strValue, nLength, bstrValue, nWide);
      VariantClear(pVariant);
      pVariant->vt = VT_BSTR;
      pVariant->bstrVal = bstrValue;
      return TRUE;
    }
    default:
      return FALSE;
  }
}

BOOL CopyNPVariant(const NPVariant* pSrc, NPVariant* pDst) {
  if (!(pSrc && pDst)) {
    LOG_ASSERT(pSrc && pDst);
    return FALSE;
  }
  if (pSrc->type == NPVariantType_String) {
    const NPString& npString = pSrc->value.stringValue;
    const uint32_t nLength = npString.UTF8Characters ? npString.UTF8Length : 0;
    if (nLength == 0) {
      EmptyStringVariant(pDst);
      return TRUE;
    }
    NPUTF8* pBytes = static_cast<NPUTF8*>(NPN_MemAlloc(nLength));
    if (!pBytes) {
      LOG_ASSERT(pBytes);
      EmptyStringVariant(pDst);
      return FALSE;
    }
    memset(pBytes, 0, nLength);
    memcpy(pBytes, npString.UTF8Characters, nLength);
    pDst->type = NPVariantType_String;
    pDst->value.stringValue.UTF8Characters = pBytes;
    pDst->value.stringValue.UTF8Length = nLength;
    return TRUE;
  }
  if (pSrc->type == NPVariantType_Object) {
    NPObject* pObject = pSrc->value.objectValue;
    // Without the browser's reference the copy would release what it does not own.
    NPObject* pRetained = pObject ? NPN_RetainObject(pObject) : NULL;
    if (pObject && !pRetained) {
      LOG_ASSERT(pRetained);
      VOID_TO_NPVARIANT(*pDst);
      return FALSE;
    }
    pDst->type = NPVariantType_Object;
    pDst->value.objectValue = pObject;
    return TRUE;
  }
  *pDst = *pSrc;
  return TRUE;
}

BOOL CStringToNPVariant(LPCSTR lpszValue, NPVariant* pResult) {
  if (!pResult) {
    LOG_ASSERT(pResult);
    return FALSE;
  }
  const size_t nLength = lpszValue ? strlen(lpszValue) : 0;
  if (nLength == 0) {
    EmptyStringVariant(pResult);
    return TRUE;
  }
  NPUTF8* pBytes = nLength < UINT32_MAX
                       ? static_cast<NPUTF8*>(NPN_MemAlloc(static_cast<uint32_t>(nLength)))
                       : NULL;
  if (!pBytes) {
    LOG_ASSERT(pBytes);
    EmptyStringVariant(pResult);
    return FALSE;
  }
  memcpy(pBytes, lpszValue, nLength);
  pResult->type = NPVariantType_String;
  pResult->value.stringValue.UTF8Characters = pBytes;
  pResult->value.stringValue.UTF8Length = static_cast<uint32_t>(nLength);
  return TRUE;
}

BOOL TryNPVariantToCString(const NPVariant& npValue, CString& strValue) {
  return npValue.type == NPVariantType_String &&
         NPStringToCString(npValue.value.stringValue, strValue);
}

BOOL TryNPVariantToInt32(const NPVariant& npValue, int& nValue) {
  if (npValue.type != NPVariantType_Int32) return FALSE;
  nValue = npValue.value.intValue;
  return TRUE;
}

BOOL TryNPVariantToDouble(const NPVariant& npValue, double& dValue) {
  if (npValue.type != NPVariantType_Double) return FALSE;
  dValue = npValue.value.doubleValue;
  return TRUE;
}

BOOL TryNPVariantToBool(const NPVariant& npValue, BOOL& bValue) {
  if (npValue.type != NPVariantType_Bool) return FALSE;
  bValue = npValue.value.boolValue ? TRUE : FALSE;
  return TRUE;
}

BOOL TryNPVariantToObject(const NPVariant& npValue, NPObject*& pObject) {
  if (npValue.type != NPVariantType_Object) return FALSE;
  pObject = npValue.value.objectValue;
  return TRUE;
}
