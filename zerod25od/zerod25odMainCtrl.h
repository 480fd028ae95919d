// The main controller: one per plug-in instance, behind every callback and page method.
#pragma once

#include <windows.h>

#include "brk20etcs/brk20_ctx.h"
#include "e2e/TextEncryption.h"
#include "npapi/npfunctions.h"
#include "npruntimesdk/TaFactory.h"
#include "npruntimesdk/TaInterfacePtr.h"
#include "zerod25od/zerod25odParamStore.h"

class CBrk25Tab;
class CBrk20Exception;

// What NPP_New hands the controller; `saved` is not kept.
struct CreateDataStruct {
  NPP instance;
  NPMIMEType pluginType;
  uint16_t mode;
  int16_t argc;
  char** argn;
  char** argv;
  NPSavedData* saved;
};
static_assert(sizeof(void*) != 4 ||
                  (offsetof(CreateDataStruct, pluginType) == 4 &&
                   offsetof(CreateDataStruct, mode) == 8 && offsetof(CreateDataStruct, argc) == 10 &&
                   offsetof(CreateDataStruct, argn) == 12 &&
                   offsetof(CreateDataStruct, argv) == 16 &&
                   offsetof(CreateDataStruct, saved) == 20 && sizeof(CreateDataStruct) == 24),
              "32-bit creation record");

// Protection states (m_nState).
enum {
  eProtectIdle = 0,      // not started, or stopped by the page
  eProtectStarted = 1,   // started; also a start that could not load the engine
  eProtectNoEngine = 2,  // start ended without a running engine (bypass mode, engine refused)
};

// Initial protection levels (m_nProtectLevel).
enum {
  eProtectLevelDefault = 0,
  eProtectLevelLow = 1,
  eProtectLevelHigh = 2,
};

class CMainCtrl {
 public:
  // Never fails: missing pieces are reported and leave their members null.
  explicit CMainCtrl(CreateDataStruct* pCreateDataStruct);
  ~CMainCtrl();
  CMainCtrl(const CMainCtrl&) = delete;
  CMainCtrl& operator=(const CMainCtrl&) = delete;

  // --- Instance callbacks ---------------------------------------------------------------
  bool IsWindowSet() const { return m_bWindowSet; }
  // Takes the first real window and asks the page to run its start-up function; FALSE when
  // the record or its handle is missing.
  BOOL SetWindow(NPWindow* aWindow);
  NPError GetValue(NPPVariable variable, void* value);
  // Hands out the instance's scriptable object with a reference for the browser; null when
  // there is none.
  void GetScriptableObject(void* value);
  // Engine shut down and released, DOM layer ended, window forgotten; before destruction.
  void Teardown();

  // --- Protection (page methods) ----------------------------------------------------------
  void StartBRK();
  void Stop();
  void Search();
  void SetInitProtectLevel(LPCSTR lpszLevel);
  int GetProtectMode() const;
  void SkipVerify(BOOL bSkip);

  // --- Page parameters --------------------------------------------------------------------
  void SetParam(LPCSTR lpszName, const NPVariant* pvValue);
  // Deep copy of the stored value into pvValue (the browser owns it); untouched when the name
  // is unknown or in bypass mode.
  void GetParam(LPCSTR lpszName, NPVariant* pvValue);

  // --- Text retrieval (page methods) ------------------------------------------------------
  // The engine's answer for the field, as the engine wrote it into pResult; in bypass mode
  // the field's own value from the page.
  void GetText2(const NPVariant* pNpvInput, NPVariant* pResult);
  // As GetText2, with a text for the engine (GetFieldTextEx); needs the engine in bypass mode
  // too.
  void GetText3(const NPVariant* pNpvInput, const CString& strText, NPVariant* pResult);
  // The field's text encrypted for the page's server ("mode" set: E2E part nOrder; else a
  // field marked e2e_tovel02="true": Tovel). 0: pResult holds the text; 1: failure, pResult
  // untouched.
  int GetText4(const NPVariant* pNpvInput, int nOrder, NPVariant* pResult);
  // 1 when the field's attribute "e2e_tovel02" is exactly "true", else 0.
  static int IsTovelField(IDOMHtmlInputElement* spInput);

  // 1 when the page's cookie holds the pair VUZO=ON (case-insensitive, blanks trimmed).
  static int IsBypassCookie(const CString& strCookie);

 private:
  void AttachToPage();
  TARESULT GetDomWindow(CTaInterfacePtr<IDOMWindow>& spTaDomWindow);
  void GetHtmlDocument(CTaInterfacePtr<IDOMHtmlDocument>& nspDoc);
  static int DetectBypassMode(IDOMHtmlDocument* nspDoc);
  void RequestStartupScript();
  BOOL LoadEngine();
  void ShowEngineLoadError(const CBrk20Exception& e);
  void ReleaseEngine();
  // The input-element wrapper of a field (null when it has none); bReportElement reports a
  // field the document cannot wrap.
  void GetInputElement(const NPVariant* p, bool bReportElement,
                       CTaInterfacePtr<IDOMHtmlInputElement>& nspInputElement);
  // Bypass mode: the field's value, straight from the page.
  void GetPageValue(const NPVariant* pNpvInput, NPVariant* pResult);
  // The key parameters of the page; void or mistyped ones stay empty.
  CE2EKeyParams GetKeyParams();

  CreateDataStruct m_createData;  // the first six fields of the creation record
  NPP m_nppInstance;
  bool m_bWindowSet;
  HWND m_hWnd;
  CTaFactory* m_pTaFactory;
  CTaInterfacePtr<IDOMWindow> m_nspIDOMWindow;
  CTaInterfacePtr<IDOMHtmlDocument> m_nspIDOMHtmlDoc;
  NPObject* m_pScriptableObj;
  CParamStore m_params;
  int m_nBypassMode;
  CBrk25Tab* m_pBrk25Tab;
  CBrk20Ctx m_ctx;
  int m_nProtectLevel;
  int m_nState;
};
