// The main controller: one per plug-in instance, behind every callback and page method.
#pragma once

#include <windows.h>

#include <vector>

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
  // Never fails: missing pieces are reported and leave their members null. Makes no call into
  // the page; AttachToPage follows once the controller is the instance's.
  explicit CMainCtrl(CreateDataStruct* pCreateDataStruct);
  ~CMainCtrl();
  CMainCtrl(const CMainCtrl&) = delete;
  CMainCtrl& operator=(const CMainCtrl&) = delete;

  // --- Lifetime -------------------------------------------------------------------------
  // Every call from the browser holds a CMainCtrlCall: page script that runs meanwhile (a
  // getter the plug-in reads, the engine reading a field) can end the instance, and the
  // controller must outlive the call.
  // NPP_Destroy (or a refused window): teardown and deletion now, or, while a call is in
  // progress, the instance is marked ended and the outermost call finishes both.
  static void End(CMainCtrl* pMainCtrl);
  // The instance has ended during a call: every operation stops and answers as for an ended
  // instance.
  bool IsEnded() const { return m_bEnded; }
  // The DOM layer, the window and document wrappers and the bypass mode (the page's cookie).
  void AttachToPage();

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
  // The field as it shows on the page: one placeholder (U+2022) per character the engine
  // holds for it, never the text; undefined for a field this instance does not protect. In
  // bypass mode the field's own value from the page.
  void GetText2(const NPVariant* pNpvInput, NPVariant* pResult);
  // As GetText2, with a text for the engine (GetFieldTextEx); needs the engine in bypass mode
  // too.
  void GetText3(const NPVariant* pNpvInput, const CString& strText, NPVariant* pResult);
  // The field's text encrypted for the page's server ("mode" set: E2E part nOrder; else a
  // field marked e2e_tovel02="true": Tovel). 0: pResult holds the text; 1: failure, pResult
  // untouched.
  int GetText4(const NPVariant* pNpvInput, int nOrder, NPVariant* pResult);
  // The engine's answer as the field shows it: one placeholder per character, the text itself
  // wiped; undefined (result untouched) when the engine holds no text for the field.
  void AnswerPlaceholders(NPVariant* pText, NPVariant* pResult);
  // 1 when the field's attribute "e2e_tovel02" is exactly "true", else 0.
  static int IsTovelField(IDOMHtmlInputElement* spInput);

  // 1 when the page's cookie holds the pair VUZO=ON (case-insensitive, blanks trimmed).
  static int IsBypassCookie(const CString& strCookie);
  // Whether the policy's allowed sites (fragments separated by ";") let the page at this
  // address stop protection: a fragment matches within the address's scheme and host (with
  // its port, without user information); a fragment holding a "/" also matches as the start
  // of the address, with or without its scheme. Case-sensitive.
  static BOOL IsStopAllowed(const CString& strAddress, const CString& strAllowed);

 private:
  friend class CMainCtrlCall;
  friend class CEngineCall;
  // The end of a call from the browser; the outermost one releases the engine objects put
  // aside and finishes the teardown of an ended instance (deleting the controller).
  void LeaveCall() noexcept;
  // An engine object this controller no longer uses: released now, or after the call when an
  // engine operation is still running on it.
  void RetireEngine(CBrk25Tab* pEngine);
  void ReleaseRetiredEngines();
  // The page's address as the window's location gives it (page script cannot redefine it as it
  // can document.URL); empty when it cannot be read.
  void GetPageAddress(CString& strAddress);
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

  int m_nCallDepth;    // calls from the browser in progress
  int m_nEngineCalls;  // engine operations in progress (page script may run inside them)
  bool m_bEnded;       // NPP_Destroy came during a call
  std::vector<CBrk25Tab*> m_retiredEngines;
};

// One call from the browser into the controller (see CMainCtrl::End).
class CMainCtrlCall {
 public:
  explicit CMainCtrlCall(CMainCtrl* pMainCtrl) : m_pMainCtrl(pMainCtrl) {
    if (m_pMainCtrl != NULL) ++m_pMainCtrl->m_nCallDepth;
  }
  ~CMainCtrlCall() {
    if (m_pMainCtrl != NULL) m_pMainCtrl->LeaveCall();
  }
  CMainCtrlCall(const CMainCtrlCall&) = delete;
  CMainCtrlCall& operator=(const CMainCtrlCall&) = delete;

 private:
  CMainCtrl* m_pMainCtrl;
};
