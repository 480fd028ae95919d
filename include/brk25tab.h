// The protection engine's object, as the engine library brk25tab.dll hands it out
// (Brk25Tab_GetObject). Its virtual operations are a binary interface: the slot order below is
// fixed, and the class has no virtual destructor so that every compiler lays the table out
// the same way. Slots 0, 5, 7, 8 and 11 are never called.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "npapi/npapi.h"
#include "npapi/npfunctions.h"
#include "npapi/npruntime.h"

class CBrk20Ctx;    // brk20etcs/brk20_ctx.h: read in place by the engine
class CParamStore;  // the page parameter store: read in place, afresh at each use

class CBrk25Tab {
 public:
  // Slot 0.
  virtual void Unused0() = 0;
  // Slot 1. Nonzero: protection runs; zero: refused. The engine may keep the instance and the
  // table and use them from threads of its own.
  virtual BOOL StartProtect(NPP instance, NPNetscapeFuncs* pNPNFuncs, HWND hWnd) = 0;
  // Slot 2.
  virtual BOOL ShutdownProtect() = 0;
  // Slot 3.
  virtual BOOL StopProtect() = 0;
  // Slot 4: the last call on the object.
  virtual LONG Release() = 0;
  // Slot 5.
  virtual void Unused5() = 0;
  // Slot 6: 0 default, 1 low, 2 high.
  virtual void SetProtectLevel(LONG nLevel) = 0;
  // Slots 7 and 8.
  virtual void Unused7() = 0;
  virtual void Unused8() = 0;
  // Slot 9: fills `pResult` with the text of the field (a script object); the result belongs to
  // the caller, allocated through the browser table.
  virtual BOOL GetFieldText(NPVariant* pField, NPVariant* pResult) = 0;
  // Slot 10.
  virtual void SetWindow(HWND hWnd) = 0;
  // Slot 11.
  virtual void Unused11() = 0;
  // Slot 12: looks for the page's fields again.
  virtual BOOL SearchFields() = 0;
  // Slot 13: the context is kept and read in place.
  virtual void SetContext(CBrk20Ctx* pCtx) = 0;
  // Slot 14: the store is kept and read afresh at each use.
  virtual void SetPageParams(CParamStore* pParams) = 0;
  // Slot 15: the variant's contents pass to the engine (a string's memory, an object's
  // reference).
  virtual void SetIniEncKey(NPVariant* pKey) = 0;
  // Slot 16: as GetFieldText; `bstrOption` stays the caller's.
  virtual BOOL GetFieldTextEx(NPVariant* pField, BSTR bstrOption, NPVariant* pResult) = 0;
  // Slot 17: `bstrName` stays the caller's; the value's contents pass as for SetIniEncKey.
  virtual void SetFieldParam(BSTR bstrName, NPVariant* pValue) = 0;
  // Slot 18.
  virtual BOOL PrepareStop() = 0;

 protected:
  ~CBrk25Tab() = default;  // the object ends with Release
};

// The library's exports (C names, C calling convention).
extern "C" {
typedef CBrk25Tab* (*PFN_Brk25Tab_GetObject)(void);
typedef BOOL (*PFN_Brk25Tab_SkipVerify)(BOOL bSkip);
typedef LONG (*PFN_Brk25Tab_GetRefCount)(void);
typedef void (*PFN_Brk25Tab_OnTimer)(void);
typedef BOOL (*PFN_Brk25Tab_UsingTimer)(void);
}
