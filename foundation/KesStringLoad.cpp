// CString::LoadString, apart so that only its users need the resource functions.
#include <atomic>
#include <utility>

#include "foundation/KesString.h"

namespace {
std::atomic<HINSTANCE> g_hKesResource{nullptr};
}  // namespace

void CString::SetResourceHandle(HINSTANCE hInstance) { g_hKesResource.store(hInstance); }

HINSTANCE CString::GetResourceHandle() { return g_hKesResource.load(); }

BOOL CString::LoadString(UINT nID) { return LoadString(GetResourceHandle(), nID); }

BOOL CString::LoadString(HINSTANCE hInstance, UINT nID) {
  // LoadStringA cuts a text that does not fit; the buffer grows by 1,024 bytes until one has
  // room left over. A string resource holds at most 65,535 characters.
  const int kStep = 1024;
  const int kLargest = 65535 * 2 + kStep;
  for (int nSize = kStep; nSize <= kLargest; nSize += kStep) {
    CString strText;
    const int nLen = ::LoadStringA(hInstance, nID, strText.GetBuffer(nSize - 1), nSize);
    if (nLen <= 0) {
      Empty();
      return FALSE;
    }
    if (nLen < nSize - 1) {
      strText.ReleaseBuffer(nLen);
      strText.FreeExtra();
      *this = std::move(strText);
      return TRUE;
    }
  }
  Empty();
  return FALSE;
}
