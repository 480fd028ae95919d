// The engine library loader: loads brk25tab.dll once and resolves its exports. Process-wide
// (GetBrk20TabLibrary); the library stays loaded while the process runs.
#pragma once

#include <windows.h>

#include "brk25tab.h"

class CBrk20TabLibrary {
 public:
  CBrk20TabLibrary();
  CBrk20TabLibrary(const CBrk20TabLibrary&) = delete;
  CBrk20TabLibrary& operator=(const CBrk20TabLibrary&) = delete;

  // Loads the library from a full path of fewer than MAX_PATH characters and resolves the
  // exports. FALSE (reported, last error of the failing step) when the path is bad, the library
  // does not load or lacks Brk25Tab_GetObject; a missing optional export is only reported.
  BOOL Load(LPCSTR lpszFileName);
  BOOL IsLoaded() const { return loaded_; }
  LPCSTR GetFileName() const { return filename_; }
  HMODULE GetModule() const { return module_; }

  // The resolved exports; null until Load resolves them (the optional ones may stay null).
  PFN_Brk25Tab_GetObject Brk25Tab_GetObject;
  PFN_Brk25Tab_SkipVerify Brk25Tab_SkipVerify;
  PFN_Brk25Tab_GetRefCount Brk25Tab_GetRefCount;
  PFN_Brk25Tab_OnTimer Brk25Tab_OnTimer;
  PFN_Brk25Tab_UsingTimer Brk25Tab_UsingTimer;

 private:
  char filename_[MAX_PATH + 1];
  HMODULE module_;
  BOOL loaded_;
};

// The process-wide loader, built on first use.
CBrk20TabLibrary& GetBrk20TabLibrary();
