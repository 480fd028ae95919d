#include "zerod25od/zerod25odUtil.h"

#include "npruntimesdk/NPDataUtil.h"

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
