// Reading script values (NPVariant) as text, numbers, flags and objects; copying them; and
// handing text back to the browser. Text is carried as the browser's bytes, unconverted.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "foundation/KesString.h"
#include "npapi/npruntime.h"

// Each reader answers TRUE on success; on a type mismatch it reports "FALSE", answers FALSE and
// leaves its output untouched.
BOOL NPVariantToCString(const NPVariant& npValue, CString& strValue);
BOOL NPVariantToInt32(const NPVariant& npValue, int& nValue);
BOOL NPVariantToDouble(const NPVariant& npValue, double& dValue);
// An int32, or a double truncated toward zero (the low 32 bits of its 64-bit integer).
BOOL NPVariantToNumber(const NPVariant& npValue, int& nValue);
BOOL NPVariantToBool(const NPVariant& npValue, BOOL& bValue);
// The object, not retained.
BOOL NPVariantToObject(const NPVariant& npValue, NPObject*& pObject);
// To an OLE VARIANT (void, null, bool, int32, double, string through the ANSI code page);
// FALSE for an object, without a report.
BOOL NPVariantToVariant(const NPVariant& npValue, VARIANT* pVariant);

// The same readers without a report: FALSE on a type mismatch, output untouched.
BOOL TryNPVariantToCString(const NPVariant& npValue, CString& strValue);
BOOL TryNPVariantToInt32(const NPVariant& npValue, int& nValue);
BOOL TryNPVariantToDouble(const NPVariant& npValue, double& dValue);
BOOL TryNPVariantToBool(const NPVariant& npValue, BOOL& bValue);
BOOL TryNPVariantToObject(const NPVariant& npValue, NPObject*& pObject);

// The bytes of a browser string up to its first zero byte. FALSE (reported) only for a length
// that a string cannot hold; no type to check, so no report otherwise.
BOOL NPStringToCString(const NPString& npString, CString& strValue);

// A double truncated toward zero to 64 bits, of which the low 32 bits are the result.
int TruncateDoubleToInt32(double dValue);

// A deep copy: a string into a fresh NPN_MemAlloc block, an object retained, anything else
// as it is. The copy is released with NPN_ReleaseVariantValue. When the block cannot be
// allocated the copy is an empty string and the answer FALSE; when the browser does not retain
// the object the copy is void and the answer FALSE.
BOOL CopyNPVariant(const NPVariant* pSrc, NPVariant* pDst);

// A string result for the browser: the text up to its first zero byte in a block of exactly
// that many bytes from NPN_MemAlloc, no terminator. The browser owns and frees the block.
// When the block cannot be allocated the result is an empty string and the answer FALSE.
BOOL CStringToNPVariant(LPCSTR lpszValue, NPVariant* pResult);
