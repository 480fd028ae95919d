// Script values from the browser with arbitrary tags, numbers and string bytes, read under
// each ANSI code page: readers succeed exactly for their tags, text keeps the bytes up to the
// first zero, copies and results for the browser are exact and their memory comes back.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/npngate.h"

namespace {

int g_nBlocks = 0;  // NPN_MemAlloc blocks not yet freed
NPObject g_object;  // the one scripting object; its count must come back

void* MemAlloc(uint32_t size) {
  ++g_nBlocks;
  return malloc(size != 0 ? size : 1);
}
void MemFree(void* p) {
  if (p != nullptr) --g_nBlocks;
  free(p);
}
NPObject* RetainObject(NPObject* p) {
  ++p->referenceCount;
  return p;
}
void ReleaseObject(NPObject* p) { --p->referenceCount; }
void ReleaseVariantValue(NPVariant* v) {
  if (v->type == NPVariantType_String)
    MemFree(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
  if (v->type == NPVariantType_Object) ReleaseObject(v->value.objectValue);
  VOID_TO_NPVARIANT(*v);
}

NPNetscapeFuncs g_browser;

const char* const kCodePages[] = {"1252", "949", "932", "936", "950"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzMachine();  // type mismatches are reported to the machine's log
  g_browser.size = sizeof(g_browser);
  g_browser.version = NP_VERSION_MINOR;
  g_browser.memalloc = MemAlloc;
  g_browser.memfree = MemFree;
  g_browser.retainobject = RetainObject;
  g_browser.releaseobject = ReleaseObject;
  g_browser.releasevariantvalue = ReleaseVariantValue;
  FUZZ_CHECK(InitNpnGate(&g_browser) == NPERR_NO_ERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  setenv("ZEROD_ACP", in.PickValueInArray(kCodePages), 1);
  const int nTag = in.ConsumeIntegralInRange(0, 6);
  const int32_t nInt = in.ConsumeIntegral<int32_t>();
  const double dValue = in.ConsumeFloatingPoint<double>();
  const bool bNullBytes = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  NPVariant value;
  switch (nTag) {
    case NPVariantType_Void:
      VOID_TO_NPVARIANT(value);
      break;
    case NPVariantType_Null:
      NULL_TO_NPVARIANT(value);
      break;
    case NPVariantType_Bool:
      BOOLEAN_TO_NPVARIANT(nInt & 1, value);
      break;
    case NPVariantType_Int32:
      INT32_TO_NPVARIANT(nInt, value);
      break;
    case NPVariantType_Double:
      DOUBLE_TO_NPVARIANT(dValue, value);
      break;
    case NPVariantType_String:
      STRINGN_TO_NPVARIANT(bNullBytes ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()),
                           value);
      break;
    default:
      OBJECT_TO_NPVARIANT(&g_object, value);
      break;
  }
  const std::string text = bNullBytes ? std::string() : std::string(bytes.c_str());

  CString strValue("untouched");
  FUZZ_CHECK(NPVariantToCString(value, strValue) == (nTag == NPVariantType_String));
  FUZZ_CHECK(strcmp(strValue, nTag == NPVariantType_String ? text.c_str() : "untouched") == 0);
  int nNumber = 12345;
  FUZZ_CHECK(NPVariantToNumber(value, nNumber) ==
             (nTag == NPVariantType_Int32 || nTag == NPVariantType_Double));
  if (nTag == NPVariantType_Int32) FUZZ_CHECK(nNumber == nInt);
  if (nTag == NPVariantType_Double && std::fabs(dValue) < 2147483648.0) {
    FUZZ_CHECK(nNumber == static_cast<int>(std::trunc(dValue)));
  }
  BOOL bValue = 7;
  FUZZ_CHECK(NPVariantToBool(value, bValue) == (nTag == NPVariantType_Bool));
  FUZZ_CHECK(bValue == (nTag == NPVariantType_Bool ? (nInt & 1) : 7));

  VARIANT variant;
  VariantInit(&variant);
  FUZZ_CHECK(NPVariantToVariant(value, &variant) == (nTag != NPVariantType_Object));
  if (nTag == NPVariantType_String) {
    FUZZ_CHECK(variant.vt == VT_BSTR);
    const int nWide = text.empty() ? 0
                                   : MultiByteToWideChar(CP_ACP, 0, text.data(),
                                                         static_cast<int>(text.size()), NULL, 0);
    FUZZ_CHECK(SysStringLen(variant.bstrVal) == static_cast<UINT>(nWide));
  }
  VariantClear(&variant);

  const int nBlocksBefore = g_nBlocks;
  NPVariant copy;
  FUZZ_CHECK(CopyNPVariant(&value, &copy));
  FUZZ_CHECK(copy.type == value.type);
  if (nTag == NPVariantType_String) {
    const uint32_t nLength = bNullBytes ? 0 : static_cast<uint32_t>(bytes.size());
    FUZZ_CHECK(copy.value.stringValue.UTF8Length == nLength);
    FUZZ_CHECK(nLength == 0 ||
               memcmp(copy.value.stringValue.UTF8Characters, bytes.data(), nLength) == 0);
  }
  if (nTag == NPVariantType_Object) FUZZ_CHECK(g_object.referenceCount == 1);
  NPN_ReleaseVariantValue(&copy);
  FUZZ_CHECK(g_object.referenceCount == 0);

  NPVariant result;
  FUZZ_CHECK(CStringToNPVariant(bytes.c_str(), &result));
  FUZZ_CHECK(result.type == NPVariantType_String);
  FUZZ_CHECK(result.value.stringValue.UTF8Length == strlen(bytes.c_str()));
  FUZZ_CHECK(result.value.stringValue.UTF8Length == 0 ||
             memcmp(result.value.stringValue.UTF8Characters, bytes.c_str(),
                    result.value.stringValue.UTF8Length) == 0);
  NPN_ReleaseVariantValue(&result);
  FUZZ_CHECK(g_nBlocks == nBlocksBefore);
  return 0;
}
