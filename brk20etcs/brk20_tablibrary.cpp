// The engine library loader.
#include "brk20etcs/brk20_tablibrary.h"

#include "diagnostics/LogReport.h"

namespace {

template <typename Function>
Function Resolve(HMODULE hModule, LPCSTR lpszName) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(GetProcAddress(hModule, lpszName)));
}

}  // namespace

CBrk20TabLibrary::CBrk20TabLibrary()
    : Brk25Tab_GetObject(NULL),
      Brk25Tab_SkipVerify(NULL),
      Brk25Tab_GetRefCount(NULL),
      Brk25Tab_OnTimer(NULL),
      Brk25Tab_UsingTimer(NULL),
      filename_(),
      module_(NULL),
      loaded_(FALSE) {}

BOOL CBrk20TabLibrary::Load(LPCSTR lpszFileName) {
  LOG_ASSERT(lpszFileName != NULL);
  if (lpszFileName == NULL) return FALSE;
  LOG_ASSERT(0 < lstrlen(lpszFileName) && lstrlen(lpszFileName) < MAX_PATH);
  if (!(0 < lstrlen(lpszFileName) && lstrlen(lpszFileName) < MAX_PATH)) return FALSE;
  lstrcpynA(filename_, lpszFileName, sizeof filename_);

  LOG_ASSERT(module_ == NULL);
  LOG_ASSERT(0 < lstrlen(filename_) && lstrlen(filename_) <= MAX_PATH);
  LOG_ASSERT(loaded_ == FALSE);
  const BOOL bLoadedHere = !loaded_;
  if (bLoadedHere) {
    module_ = LoadLibraryA(filename_);
    if (module_ == NULL) return FALSE;
  }

  Brk25Tab_GetObject = Resolve<PFN_Brk25Tab_GetObject>(module_, "Brk25Tab_GetObject");
  if (Brk25Tab_GetObject == NULL) {
    LOG_ASSERT(Brk25Tab_GetObject != NULL);
    if (bLoadedHere) {  // a library without its object export is of no use: let it go
      const DWORD dwError = GetLastError();
      FreeLibrary(module_);
      module_ = NULL;
      SetLastError(dwError);
    }
    return FALSE;
  }
  Brk25Tab_UsingTimer = Resolve<PFN_Brk25Tab_UsingTimer>(module_, "Brk25Tab_UsingTimer");
  LOG_ASSERT(Brk25Tab_UsingTimer != NULL);
  Brk25Tab_OnTimer = Resolve<PFN_Brk25Tab_OnTimer>(module_, "Brk25Tab_OnTimer");
  LOG_ASSERT(Brk25Tab_OnTimer != NULL);
  Brk25Tab_SkipVerify = Resolve<PFN_Brk25Tab_SkipVerify>(module_, "Brk25Tab_SkipVerify");
  LOG_ASSERT(Brk25Tab_SkipVerify != NULL);
  Brk25Tab_GetRefCount = Resolve<PFN_Brk25Tab_GetRefCount>(module_, "Brk25Tab_GetRefCount");
  LOG_ASSERT(Brk25Tab_GetRefCount != NULL);

  loaded_ = TRUE;
  return TRUE;
}

CBrk20TabLibrary& GetBrk20TabLibrary() {
  static CBrk20TabLibrary library;
  return library;
}
