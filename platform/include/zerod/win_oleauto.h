// BSTR and the VARIANT subset.
#pragma once

#include "win_base.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

enum VARENUM : unsigned short {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
};

// Laid out like Windows' VARIANT: 16 bytes on 32-bit targets, 24 on 64-bit ones (the record
// member, two pointers, sets the size of the value union).
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    short iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    void* byref;
    struct {
      PVOID pvRecord;
      PVOID pRecInfo;
    } brecVal;
  };
};
typedef VARIANT VARIANTARG;
static_assert(sizeof(VARIANT) == 8 + (sizeof(void*) == 4 ? 8 : 2 * sizeof(void*)));
static_assert(sizeof(void*) != 4 || sizeof(VARIANT) == 16);
#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)

#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)

// A BSTR points at its characters: a 32-bit byte length in front, a zero OLECHAR behind.
// SysAllocStringLen and SysAllocStringByteLen without text give zero-filled characters.
ZEROD_WINAPI BSTR WINAPI SysAllocString(const OLECHAR* text);
ZEROD_WINAPI BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
ZEROD_WINAPI BSTR WINAPI SysAllocStringByteLen(LPCSTR text, UINT length);
ZEROD_WINAPI void WINAPI SysFreeString(BSTR text);
ZEROD_WINAPI UINT WINAPI SysStringLen(BSTR text);
ZEROD_WINAPI UINT WINAPI SysStringByteLen(BSTR text);
ZEROD_WINAPI void WINAPI VariantInit(VARIANTARG* variant);
// Frees what the variant owns (a VT_BSTR's string) and leaves VT_EMPTY; a type outside the
// subset answers DISP_E_BADVARTYPE and is left alone.
ZEROD_WINAPI HRESULT WINAPI VariantClear(VARIANTARG* variant);
// Clears dest, then copies source into it; a string is copied, not shared.
ZEROD_WINAPI HRESULT WINAPI VariantCopy(VARIANTARG* dest, const VARIANTARG* source);
