// BSTR strings and the VARIANT subset.
//
// A BSTR points at its characters; the 32-bit byte length sits right in front of them and a
// zero character follows them. The block starts 8 bytes before the characters, so they stay
// 8-byte aligned.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kLengthOffset = kHeaderBytes - sizeof(uint32_t);

// A BSTR of byteLength bytes (text copied when given, else zero-filled), terminated.
BSTR AllocateBytes(const void* text, UINT byteLength) {
  if (byteLength > UINT32_MAX - kHeaderBytes - sizeof(OLECHAR)) return nullptr;
  auto* block = static_cast<unsigned char*>(
      std::malloc(kHeaderBytes + static_cast<size_t>(byteLength) + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const uint32_t length = byteLength;
  std::memcpy(block + kLengthOffset, &length, sizeof(length));
  unsigned char* characters = block + kHeaderBytes;
  if (text != nullptr)
    std::memcpy(characters, text, byteLength);
  else
    std::memset(characters, 0, byteLength);
  std::memset(characters + byteLength, 0, sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(characters);
}

uint32_t ByteLengthOf(BSTR text) {
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof(length));
  return length;
}

}  // namespace

ZEROD_WINAPI BSTR WINAPI SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(lstrlenW(text)));
}

ZEROD_WINAPI BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > (UINT32_MAX - kHeaderBytes) / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

ZEROD_WINAPI BSTR WINAPI SysAllocStringByteLen(LPCSTR text, UINT length) {
  return AllocateBytes(text, length);
}

ZEROD_WINAPI void WINAPI SysFreeString(BSTR text) {
  if (text == nullptr) return;
  std::free(reinterpret_cast<unsigned char*>(text) - kHeaderBytes);
}

ZEROD_WINAPI UINT WINAPI SysStringLen(BSTR text) {
  return text == nullptr ? 0 : ByteLengthOf(text) / sizeof(OLECHAR);
}

ZEROD_WINAPI UINT WINAPI SysStringByteLen(BSTR text) {
  return text == nullptr ? 0 : ByteLengthOf(text);
}

ZEROD_WINAPI void WINAPI VariantInit(VARIANTARG* variant) {
  if (variant != nullptr) variant->vt = VT_EMPTY;
}

namespace {

bool IsKnownType(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_BSTR:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

ZEROD_WINAPI HRESULT WINAPI VariantClear(VARIANTARG* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (!IsKnownType(variant->vt)) return DISP_E_BADVARTYPE;  // left as it is
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  variant->vt = VT_EMPTY;
  return S_OK;
}

ZEROD_WINAPI HRESULT WINAPI VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsKnownType(source->vt)) return DISP_E_BADVARTYPE;
  if (dest == source) return S_OK;
  BSTR copy = nullptr;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                 SysStringByteLen(source->bstrVal));
    if (copy == nullptr) return E_OUTOFMEMORY;
  }
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) {
    SysFreeString(copy);
    return cleared;
  }
  *dest = *source;
  if (source->vt == VT_BSTR) dest->bstrVal = copy;
  return S_OK;
}
