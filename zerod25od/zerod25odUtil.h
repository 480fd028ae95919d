// Small conversions of the plug-in: quiet readers of script values.
#pragma once

#include <windows.h>

#include "foundation/KesString.h"
#include "npapi/npruntime.h"

// The readers of NPDataUtil without a report: FALSE on a type mismatch, output untouched.
BOOL TryNPVariantToCString(const NPVariant& npValue, CString& strValue);
BOOL TryNPVariantToInt32(const NPVariant& npValue, int& nValue);
BOOL TryNPVariantToDouble(const NPVariant& npValue, double& dValue);
BOOL TryNPVariantToBool(const NPVariant& npValue, BOOL& bValue);
BOOL TryNPVariantToObject(const NPVariant& npValue, NPObject*& pObject);
