// The main controller: construction, window, scriptable object, teardown, protection start
// and stop, page parameters, text retrieval and the attachment to the page.
#include "zerod25od/zerod25odMainCtrl.h"

#include <stdlib.h>
#include <string.h>

#include "brk20etcs/brk20_exception.h"
#include "brk20etcs/brk20_resource.h"
#include "brk25tab.h"
#include "brk20etcs/brk20_tablibrary.h"
#include "diagnostics/LogReport.h"
#include "foundation/KesWipe.h"
#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/TaDomUtil.h"
#include "npruntimesdk/npngate.h"
#include "zerod25od/zerod25odScriptableObj.h"
#include "npruntimesdk/npruntimesdk.h"
#include "resources/resource.h"
#include "zerod25od/EntryGuard.h"
#include "zerod25od/Notify.h"
#include "zerod25od/zerod25od.h"
#include "zerod25od/zerod25odUtil.h"

namespace {

const char kPluginName[] = "ZERod25od";
const char kPluginDescription[] = "Paxwell ZERod25od";
const char kStartupScript[] = "javascript:_brk_start_onload()";

const char kEngineFileName[] = "brk25tab.dll";

const char kIniEncKeyParam[] = "e2e_ini_enckey";
const char kModeParam[] = "mode";
const char kPublicKeyParam[] = "e2e_publickey";
const char kModulusParam[] = "e2e_modulus";
const char kMaxDigitsParam[] = "e2e_maxdigits";
const char kTovelAttribute[] = "e2e_tovel02";
const char kFieldParamMark[] = "brkfsc_";

// A deep copy of a page value in a record of its own, or null.
NPVariant* NewVariantCopy(const NPVariant* pvValue) {
  NPVariant* pNew = static_cast<NPVariant*>(malloc(sizeof(NPVariant)));
  if (pNew == NULL) {
    LOG_ASSERT(pNew);
    return NULL;
  }
  VOID_TO_NPVARIANT(*pNew);
  CopyNPVariant(pvValue, pNew);
  return pNew;
}

// A value the engine or the page parameters handed the controller: released with the object.
class CVariantHolder {
 public:
  CVariantHolder() { VOID_TO_NPVARIANT(m_v); }
  ~CVariantHolder() {
    if (NPVARIANT_IS_STRING(m_v) || NPVARIANT_IS_OBJECT(m_v)) NPN_ReleaseVariantValue(&m_v);
  }
  CVariantHolder(const CVariantHolder&) = delete;
  CVariantHolder& operator=(const CVariantHolder&) = delete;

  NPVariant* Ptr() { return &m_v; }
  const NPVariant& Get() const { return m_v; }

 private:
  NPVariant m_v;
};

}  // namespace

// An engine operation in progress: page script it runs may stop and start protection again,
// but the engine object stays alive until the operation has returned.
class CEngineCall {
 public:
  explicit CEngineCall(CMainCtrl* pMainCtrl) : m_pMainCtrl(pMainCtrl) {
    ++m_pMainCtrl->m_nEngineCalls;
  }
  ~CEngineCall() { --m_pMainCtrl->m_nEngineCalls; }
  CEngineCall(const CEngineCall&) = delete;
  CEngineCall& operator=(const CEngineCall&) = delete;

 private:
  CMainCtrl* m_pMainCtrl;
};

// --- Construction and destruction -----------------------------------------------------------

CMainCtrl::CMainCtrl(CreateDataStruct* pCreateDataStruct)
    : m_createData(),
      m_nppInstance(NULL),
      m_bWindowSet(false),
      m_hWnd(NULL),
      m_pTaFactory(NULL),
      m_pScriptableObj(NULL),
      m_nBypassMode(0),
      m_pBrk25Tab(NULL),
      m_nProtectLevel(eProtectLevelDefault),
      m_nState(eProtectIdle),
      m_nCallDepth(0),
      m_nEngineCalls(0),
      m_bEnded(false) {
  if (pCreateDataStruct == NULL) {
    LOG_ASSERT(pCreateDataStruct != NULL);
  } else {
    LOG_ASSERT(pCreateDataStruct->instance != NULL);
    m_nppInstance = pCreateDataStruct->instance;
    m_createData = *pCreateDataStruct;
    m_createData.saved = NULL;
  }
  LOG_ASSERT(g_pNPNFuncs);
}

CMainCtrl::~CMainCtrl() {
  ReleaseRetiredEngines();
  m_params.ReleaseValues();
  if (m_pScriptableObj != NULL) {
    if (m_pScriptableObj->_class == GetScriptableObjClass())
      static_cast<CScriptableObj*>(CScriptableObjBase::FromNPObject(m_pScriptableObj))
          ->DetachMainCtrl();
    NPN_ReleaseObject(m_pScriptableObj);
    m_pScriptableObj = NULL;
  }
  // The members go in reverse order: the policy context, the parameter names and arrays, the
  // document wrapper, the window wrapper.
}

// --- Lifetime ---------------------------------------------------------------------------------

void CMainCtrl::End(CMainCtrl* pMainCtrl) {
  if (pMainCtrl == NULL) return;
  if (pMainCtrl->m_nCallDepth > 0) {
    pMainCtrl->m_bEnded = true;
    return;
  }
  pMainCtrl->Teardown();
  delete pMainCtrl;
}

void CMainCtrl::LeaveCall() noexcept {
  if (--m_nCallDepth > 0) return;
  try {
    ReleaseRetiredEngines();
    if (m_bEnded) {
      Teardown();
      delete this;
    }
  } catch (...) {
    ReportCaughtException("CMainCtrl::LeaveCall", false);
  }
}

void CMainCtrl::RetireEngine(CBrk25Tab* pEngine) {
  if (pEngine == NULL) return;
  if (m_nEngineCalls > 0) {
    m_retiredEngines.push_back(pEngine);
    return;
  }
  pEngine->Release();
}

void CMainCtrl::ReleaseRetiredEngines() {
  while (!m_retiredEngines.empty()) {
    CBrk25Tab* pEngine = m_retiredEngines.back();
    m_retiredEngines.pop_back();
    pEngine->Release();
  }
}

// --- Instance callbacks -----------------------------------------------------------------------

BOOL CMainCtrl::SetWindow(NPWindow* aWindow) {
  LOG_ASSERT(m_nppInstance);
  LOG_ASSERT(g_pNPNFuncs);
  m_bWindowSet = true;
  m_nState = eProtectIdle;
  if (aWindow == NULL) {
    LOG_ASSERT(aWindow);
    return FALSE;
  }
  m_hWnd = static_cast<HWND>(aWindow->window);
  LOG_ASSERT(::IsWindow(m_hWnd));
  if (m_hWnd == NULL) return FALSE;
  RequestStartupScript();
  return TRUE;
}

NPError CMainCtrl::GetValue(NPPVariable variable, void* value) {
  if (value == NULL) {
    LOG_ASSERT(value != NULL);
    return NPERR_GENERIC_ERROR;
  }
  switch (variable) {
    case NPPVpluginNameString:
      *static_cast<const char**>(value) = kPluginName;
      return NPERR_NO_ERROR;
    case NPPVpluginDescriptionString:
      *static_cast<const char**>(value) = kPluginDescription;
      return NPERR_NO_ERROR;
    case NPPVpluginScriptableNPObject:
      GetScriptableObject(value);
      return NPERR_NO_ERROR;
    default:
      return NPERR_GENERIC_ERROR;
  }
}

void CMainCtrl::GetScriptableObject(void* value) {
  if (m_pScriptableObj == NULL) {
    m_pScriptableObj = NPN_CreateObject(m_nppInstance, GetScriptableObjClass());
  }
  // Every answer carries a reference of its own; the controller keeps the first one.
  *static_cast<NPObject**>(value) = m_pScriptableObj ? NPN_RetainObject(m_pScriptableObj) : NULL;
}

void CMainCtrl::Teardown() {
  ReleaseEngine();
  // The engine library stays loaded for the life of the process.
  if (m_pTaFactory != NULL) {
    TermNpRuntimeSdk(m_pTaFactory);
    m_pTaFactory = NULL;
  }
  m_hWnd = NULL;
  m_bWindowSet = false;
}

// --- Page attachment --------------------------------------------------------------------------

void CMainCtrl::AttachToPage() {
  m_pTaFactory = InitNpRuntimeSdk(g_pNPNFuncs, m_nppInstance);
  LOG_ASSERT(m_pTaFactory);

  CTaInterfacePtr<IDOMWindow> spTaDomWindow;
  GetDomWindow(spTaDomWindow);
  if (m_bEnded) return;
  m_nspIDOMWindow = spTaDomWindow;
  LOG_ASSERT(m_nspIDOMWindow);

  CTaInterfacePtr<IDOMHtmlDocument> nspDoc;
  GetHtmlDocument(nspDoc);
  if (m_bEnded) return;
  m_nspIDOMHtmlDoc = nspDoc;
  LOG_ASSERT(m_nspIDOMHtmlDoc);

  const int nBypassMode = DetectBypassMode(m_nspIDOMHtmlDoc);
  if (m_bEnded) return;
  m_nBypassMode = nBypassMode;
  m_nState = eProtectIdle;
}

TARESULT CMainCtrl::GetDomWindow(CTaInterfacePtr<IDOMWindow>& spTaDomWindow) {
  if (m_pTaFactory == NULL) {
    LOG_ASSERT(m_pTaFactory);
    return TA_E_POINTER;
  }
  TARESULT rv = m_pTaFactory->GetWindow(spTaDomWindow.Receive());
  if (!TA_SUCCEEDED(rv)) {
    LOG_ASSERT(TA_SUCCEEDED(rv));
    return rv;
  }
  LOG_ASSERT(spTaDomWindow != NULL);
  return rv;
}

void CMainCtrl::GetHtmlDocument(CTaInterfacePtr<IDOMHtmlDocument>& nspDoc) {
  if (!m_nspIDOMWindow) {
    LOG_ASSERT(m_nspIDOMWindow);
    return;
  }
  CTaInterfacePtr<IDOMDocument> spDocument;
  if (!TA_SUCCEEDED(m_nspIDOMWindow->GetDocument(spDocument.Receive()))) return;
  nspDoc.QueryFrom(spDocument.Get(), IID_IDOMHtmlDocument);
}

int CMainCtrl::DetectBypassMode(IDOMHtmlDocument* nspDoc) {
  CString strCookie;
  if (nspDoc == NULL) {
    LOG_ASSERT(nspDoc);
  } else {
    nspDoc->GetCookie(strCookie);
  }
  return IsBypassCookie(strCookie);
}

int CMainCtrl::IsBypassCookie(const CString& strCookie) {
  CString strText = strCookie;
  strText.MakeUpper();
  if (strText.IsEmpty()) return 0;

  auto IsBypassPair = [](CString& strName, CString& strValue) {
    strName.Trim();
    strValue.Trim();
    return strName == "VUZO" && strValue == "ON";
  };

  CString strName, strValue;
  bool bInName = true;
  const int nLength = strText.GetLength();
  for (int i = 0; i < nLength; ++i) {
    const char ch = strText[i];
    if (ch == '=') {
      bInName = false;
    } else if (ch == ';') {
      if (IsBypassPair(strName, strValue)) return 1;
      strName.Empty();
      strValue.Empty();
      bInName = true;
    } else {
      if (i == nLength - 1) {
        strValue += ch;
        if (IsBypassPair(strName, strValue)) return 1;
      }
      if (bInName) {
        strName += ch;
      } else {
        strValue += ch;
      }
    }
  }
  return 0;
}

void CMainCtrl::RequestStartupScript() { NPN_GetURL(m_nppInstance, kStartupScript, "_current"); }

// --- Protection ---------------------------------------------------------------------------------

void CMainCtrl::StartBRK() {
  if (m_nState != eProtectIdle || !m_bWindowSet) return;
  m_nState = eProtectStarted;
  if (m_nBypassMode) {
    LOG_WARNING("StartBRK BypassMode.");
    m_nState = eProtectNoEngine;
    return;
  }
  LOG_EVENT("StartBRK.");

  m_ctx.Init(0);
  if (!LoadEngine()) return;
  if (m_pBrk25Tab == NULL) {
    LOG_ASSERT(m_pBrk25Tab != NULL);
    return;
  }
  LOG_ASSERT(this->m_hWnd != NULL);
  // The engine may run page script; one that ends the instance or stops and starts protection
  // again ends this start.
  CBrk25Tab* pEngine = m_pBrk25Tab;
  CEngineCall engineCall(this);
  auto Interrupted = [&] { return m_bEnded || m_pBrk25Tab != pEngine; };
  pEngine->SetWindow(m_hWnd);
  if (Interrupted()) return;
  pEngine->SetProtectLevel(m_nProtectLevel);
  if (Interrupted()) return;
  pEngine->SetPageParams(&m_params);
  if (Interrupted()) return;
  pEngine->SetContext(&m_ctx);
  if (Interrupted()) return;
  const BOOL bStarted = pEngine->StartProtect(m_nppInstance, g_pNPNFuncs, m_hWnd);
  if (Interrupted()) return;
  if (!bStarted) m_nState = eProtectNoEngine;
}

BOOL CMainCtrl::LoadEngine() {
  CBrk20TabLibrary& library = GetBrk20TabLibrary();
  if (!library.IsLoaded()) {
    try {
      CString strPath = GetInstallPath();
      if (strPath.IsEmpty()) throw BRK20_EXCEPTION();
      strPath.TrimRight('\\');
      strPath += "\\";
      strPath += kEngineFileName;
      if (!library.Load(strPath)) throw BRK20_EXCEPTION();
    } catch (const CBrk20Exception& e) {
      ShowEngineLoadError(e);
      return FALSE;
    }
  }
  // A start after a stop gets a fresh engine object; the stopped one is released first (or
  // after the call, when an engine operation is still running on it).
  if (m_pBrk25Tab != NULL) {
    CBrk25Tab* pStopped = m_pBrk25Tab;
    m_pBrk25Tab = NULL;
    RetireEngine(pStopped);
  }
  m_pBrk25Tab = library.Brk25Tab_GetObject();
  LOG_ASSERT(m_pBrk25Tab != NULL);
  return TRUE;
}

void CMainCtrl::ShowEngineLoadError(const CBrk20Exception& e) {
  e.Report();
  CString strFormat, strMessage;
  LoadStringLang(g_pPluginModuleHandle, IDS_INSTALL_ERROR, m_ctx.m_wLangId, strFormat);
  strMessage.Format(strFormat, e.GetError());
  ShowMessage(m_hWnd, strMessage, MB_ICONEXCLAMATION, m_ctx.m_wLangId);
}

void CMainCtrl::ReleaseEngine() {
  if (m_pBrk25Tab == NULL) return;
  CBrk25Tab* pEngine = m_pBrk25Tab;
  m_pBrk25Tab = NULL;
  if (m_nState != eProtectIdle) {
    CEngineCall engineCall(this);
    pEngine->ShutdownProtect();
  }
  RetireEngine(pEngine);
  ReleaseRetiredEngines();
}

void CMainCtrl::Stop() {
  if (!m_nspIDOMHtmlDoc || m_nState == eProtectIdle) return;
  CString strAddress;
  GetPageAddress(strAddress);
  if (m_bEnded) return;
  if (m_ctx.m_nAllowStop != 1) {
    LOG_WARNING("AllowStop is 0");
    return;
  }
  if (!IsStopAllowed(strAddress, m_ctx.GetAllowed())) return;
  if (m_nState == eProtectIdle) return;  // stopped meanwhile by the page
  CBrk25Tab* pEngine = m_pBrk25Tab;
  if (pEngine != NULL) {
    CEngineCall engineCall(this);
    pEngine->PrepareStop();
    if (m_bEnded || m_pBrk25Tab != pEngine) return;
    pEngine->StopProtect();
    if (m_bEnded || m_pBrk25Tab != pEngine) return;
  }
  m_nState = eProtectIdle;
}

void CMainCtrl::GetPageAddress(CString& strAddress) {
  strAddress.Empty();
  NPObject* pWindow = NULL;
  if (NPN_GetValue(m_nppInstance, NPNVWindowNPObject, &pWindow) != NPERR_NO_ERROR ||
      pWindow == NULL) {
    LOG_ASSERT(pWindow != NULL);
    return;
  }
  CTaNPObjectPtr opWindow(pWindow);
  NPN_ReleaseObject(pWindow);  // the answer's own reference; opWindow holds one
  if (m_bEnded) return;
  CTaVariant vLocation;
  if (TaGetProperty(m_nppInstance, opWindow, "location", vLocation) != eTaAccessDone ||
      m_bEnded) {
    return;
  }
  CTaNPObjectPtr opLocation(vLocation.ToObject());
  if (!opLocation) {
    LOG_ASSERT(opLocation);
    return;
  }
  CString strHref;
  if (TA_SUCCEEDED(TaGetStringProperty(m_nppInstance, opLocation, "href", strHref,
                                       eTaStringEmptied)) &&
      !m_bEnded) {
    strAddress = strHref;
  }
}

BOOL CMainCtrl::IsStopAllowed(const CString& strAddress, const CString& strAllowed) {
  // scheme ":" ["//" [user "@"] host [":" port]] path ["?" query] ["#" fragment]
  const int nColon = strAddress.Find(':');
  if (nColon <= 0) return FALSE;
  CString strSite = strAddress.Left(nColon + 1);  // the scheme and host, with the port
  CString strRest = strAddress.Mid(nColon + 1);
  int nHostStart = nColon + 1;
  if (strRest.Left(2) == "//") {
    const CString strAfter = strRest.Mid(2);
    int nEnd = strAfter.FindOneOf("/?#");
    if (nEnd < 0) nEnd = strAfter.GetLength();
    CString strAuthority = strAfter.Left(nEnd);
    const int nAt = strAuthority.ReverseFind('@');
    if (nAt >= 0) strAuthority = strAuthority.Mid(nAt + 1);
    strSite += "//";
    strSite += strAuthority;
    strRest = strAfter.Mid(nEnd);
    nHostStart += 2;
  }
  // What a fragment holding a path is compared with: the address without user information,
  // with and without its scheme.
  const CString strNormal = strSite + strRest;
  const CString strWithoutScheme = strNormal.Mid(nHostStart);

  int nStart = 0;
  while (nStart <= strAllowed.GetLength()) {
    int nEnd = strAllowed.Find(';', nStart);
    if (nEnd < 0) nEnd = strAllowed.GetLength();
    const CString strFragment = strAllowed.Mid(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (strFragment.IsEmpty()) continue;
    if (strSite.Find(strFragment) >= 0) return TRUE;
    const int nLength = strFragment.GetLength();
    if (strFragment.Find('/') >= 0 &&
        (strNormal.Left(nLength) == strFragment || strWithoutScheme.Left(nLength) == strFragment)) {
      return TRUE;
    }
  }
  return FALSE;
}

void CMainCtrl::Search() {
  if (m_pBrk25Tab == NULL) {
    LOG_ASSERT(m_pBrk25Tab != NULL);
    return;
  }
  CEngineCall engineCall(this);
  m_pBrk25Tab->SearchFields();
}

void CMainCtrl::SetInitProtectLevel(LPCSTR lpszLevel) {
  CString strLevel(lpszLevel);
  strLevel.MakeLower();
  if (strLevel == "default") {
    m_nProtectLevel = eProtectLevelDefault;
  } else if (strLevel == "low") {
    m_nProtectLevel = eProtectLevelLow;
  } else if (strLevel == "high") {
    m_nProtectLevel = eProtectLevelHigh;
  } else {
    LOG_ASSERT(FALSE);
  }
}

int CMainCtrl::GetProtectMode() const {
  if (m_nState == eProtectIdle) return 0;
  return m_nBypassMode == 1 ? 2 : 1;
}

void CMainCtrl::SkipVerify(BOOL bSkip) {
  CBrk20TabLibrary& library = GetBrk20TabLibrary();
  if (library.Brk25Tab_SkipVerify == NULL) {
    LOG_ASSERT(FALSE);
    return;
  }
  library.Brk25Tab_SkipVerify(bSkip);
}

// --- Page parameters ---------------------------------------------------------------------------

void CMainCtrl::SetParam(LPCSTR lpszName, const NPVariant* pvValue) {
  CString strName(lpszName);
  strName.MakeLower();

  if (strName == kIniEncKeyParam) {
    if (m_pBrk25Tab == NULL) {
      LOG_ASSERT(m_pBrk25Tab != NULL);
      return;
    }
    // The copy's contents pass to the engine.
    NPVariant vTemp;
    VOID_TO_NPVARIANT(vTemp);
    CopyNPVariant(pvValue, &vTemp);
    CEngineCall engineCall(this);
    m_pBrk25Tab->SetIniEncKey(&vTemp);
    return;
  }

  if (strName.Find(kFieldParamMark) >= 0) {
    if (m_pBrk25Tab == NULL) {
      LOG_ASSERT(m_pBrk25Tab != NULL);
      return;
    }
    strName.Replace(kFieldParamMark, "");
    BSTR bstrName = strName.AllocSysString();
    NPVariant vTemp;
    VOID_TO_NPVARIANT(vTemp);
    CopyNPVariant(pvValue, &vTemp);
    {
      CEngineCall engineCall(this);
      m_pBrk25Tab->SetFieldParam(bstrName, &vTemp);
    }
    SysFreeString(bstrName);
    return;
  }

  BSTR bstrName = strName.AllocSysString();
  if (bstrName == NULL) {
    LOG_ASSERT(bstrName);
    return;
  }
  NPVariant* pNew = NewVariantCopy(pvValue);
  if (pNew != NULL && !m_params.Add(bstrName, pNew)) {
    NPN_ReleaseVariantValue(pNew);
    free(pNew);
  }
  SysFreeString(bstrName);
}

void CMainCtrl::GetParam(LPCSTR lpszName, NPVariant* pvValue) {
  if (pvValue == NULL) {
    LOG_ASSERT(pvValue);
    return;
  }
  if (m_nBypassMode) {
    LOG_WARNING("GetParam BypassMode.");
    return;
  }
  BSTR bstrName = CString(lpszName).AllocSysString();
  const NPVariant* pStored = m_params.Lookup(bstrName);
  SysFreeString(bstrName);
  if (pStored != NULL) CopyNPVariant(pStored, pvValue);
}

// --- Text retrieval ----------------------------------------------------------------------------

void CMainCtrl::GetText2(const NPVariant* pNpvInput, NPVariant* pResult) {
  if (pNpvInput == NULL) {
    LOG_ASSERT(pNpvInput != NULL);
    return;
  }
  if (pResult == NULL) {
    LOG_ASSERT(pResult != NULL);
    return;
  }
  if (m_nBypassMode) {
    GetPageValue(pNpvInput, pResult);
    return;
  }
  if (m_pBrk25Tab == NULL) {
    LOG_ASSERT(m_pBrk25Tab != NULL);
    return;
  }
  CVariantHolder vText;
  {
    CEngineCall engineCall(this);
    m_pBrk25Tab->GetFieldText(const_cast<NPVariant*>(pNpvInput), vText.Ptr());
  }
  AnswerPlaceholders(vText.Ptr(), pResult);
}

void CMainCtrl::GetText3(const NPVariant* pNpvInput, const CString& strText, NPVariant* pResult) {
  if (pNpvInput == NULL) {
    LOG_ASSERT(pNpvInput != NULL);
    return;
  }
  if (pResult == NULL) {
    LOG_ASSERT(pResult != NULL);
    return;
  }
  if (m_pBrk25Tab == NULL) {
    LOG_ASSERT(m_pBrk25Tab != NULL);
    return;
  }
  if (m_nBypassMode) {
    GetPageValue(pNpvInput, pResult);
    return;
  }
  BSTR bstrText = strText.AllocSysString();
  CVariantHolder vText;
  {
    CEngineCall engineCall(this);
    m_pBrk25Tab->GetFieldTextEx(const_cast<NPVariant*>(pNpvInput), bstrText, vText.Ptr());
  }
  SysFreeString(bstrText);
  AnswerPlaceholders(vText.Ptr(), pResult);
}

void CMainCtrl::AnswerPlaceholders(NPVariant* pText, NPVariant* pResult) {
  if (!NPVARIANT_IS_STRING(*pText)) return;  // no text held for this instance: undefined
  const NPString& npsText = NPVARIANT_TO_STRING(*pText);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(npsText.UTF8Characters);
  uint32_t nChars = 0;
  for (uint32_t i = 0; p != NULL && i < npsText.UTF8Length; ++i) nChars += (p[i] & 0xC0) != 0x80;
  if (p != NULL) KesWipe(const_cast<NPUTF8*>(npsText.UTF8Characters), npsText.UTF8Length);
  // One U+2022 (three bytes of UTF-8) per character, as the field shows them.
  static const char kPlaceholder[] = "\xE2\x80\xA2";
  const uint32_t nBytes = nChars * 3;
  NPUTF8* pOut = static_cast<NPUTF8*>(NPN_MemAlloc(nBytes ? nBytes : 1));
  if (pOut == NULL) return;
  for (uint32_t i = 0; i < nChars; ++i) memcpy(pOut + i * 3, kPlaceholder, 3);
  STRINGN_TO_NPVARIANT(pOut, nBytes, *pResult);
}

int CMainCtrl::GetText4(const NPVariant* pNpvInput, int nOrder, NPVariant* pResult) {
  if (pNpvInput == NULL) {
    LOG_ASSERT(pNpvInput != NULL);
    return 1;
  }
  if (pResult == NULL) {
    LOG_ASSERT(pResult != NULL);
    return 1;
  }
  if (m_pBrk25Tab == NULL) {
    LOG_ASSERT(m_pBrk25Tab != NULL);
    return 1;
  }

  bool bModeSet = false;
  {
    CVariantHolder vMode;
    GetParam(kModeParam, vMode.Ptr());
    bModeSet = NPVARIANT_IS_STRING(vMode.Get());
  }

  CString strText;
  {
    CVariantHolder vText;
    {
      CEngineCall engineCall(this);
      m_pBrk25Tab->GetFieldText(const_cast<NPVariant*>(pNpvInput), vText.Ptr());
    }
    if (m_bEnded) return 1;
    NPVariantToCString(vText.Get(), strText);
    // The typed text does not stay in the block the engine gave.
    if (NPVARIANT_IS_STRING(vText.Get()) && vText.Get().value.stringValue.UTF8Characters)
      KesWipe(const_cast<NPUTF8*>(vText.Get().value.stringValue.UTF8Characters),
              vText.Get().value.stringValue.UTF8Length);
  }

  CTaInterfacePtr<IDOMHtmlInputElement> nspInputElement;
  GetInputElement(pNpvInput, false, nspInputElement);
  if (m_bEnded) return 1;
  LOG_ASSERT(nspInputElement != NULL);

  CString strOutput;
  if (bModeSet) {
    strOutput = EncryptE2E(strText, nOrder, GetKeyParams());
  } else {
    // The attribute is read from the page, whose script may end the instance meanwhile.
    const int nTovel = IsTovelField(nspInputElement);
    if (m_bEnded || !nTovel) return 1;
    try {
      strOutput = EncryptTovel(strText, GetKeyParams());
    } catch (const CBrk20Exception&) {
      LOG_ERROR("%s", "EncryptTovel failed");
      strOutput.Empty();
    }
  }
  if (strOutput.IsEmpty()) return 1;

  NPVariant vOutput;
  VOID_TO_NPVARIANT(vOutput);
  if (!CStringToNPVariant(strOutput, &vOutput)) return 1;
  *pResult = vOutput;
  return 0;
}

int CMainCtrl::IsTovelField(IDOMHtmlInputElement* spInput) {
  if (spInput == NULL) {
    LOG_ASSERT(spInput);
    return 0;
  }
  CTaInterfacePtr<IDOMElement> nspDomElement;
  nspDomElement.QueryFrom(spInput, IID_IDOMElement);
  if (!nspDomElement) {
    LOG_ASSERT(nspDomElement);
    return 0;
  }
  CString strValue;
  const TARESULT rv = nspDomElement->GetAttribute(kTovelAttribute, strValue);
  if (rv != TA_OK) {
    LOG_ASSERT(rv == TA_OK);
    strValue.Empty();
  }
  return strValue == "true" ? 1 : 0;
}

void CMainCtrl::GetInputElement(const NPVariant* p, bool bReportElement,
                                CTaInterfacePtr<IDOMHtmlInputElement>& nspInputElement) {
  CTaInterfacePtr<IDOMHtmlElement> nspISp;
  if (!NPVARIANT_IS_OBJECT(*p)) {
    LOG_ASSERT(NPVARIANT_IS_OBJECT(*p));
  } else if (m_nspIDOMHtmlDoc) {
    m_nspIDOMHtmlDoc->GetElementFromObject(CTaNPObjectPtr(NPVARIANT_TO_OBJECT(*p)),
                                           nspISp.Receive());
  }
  if (bReportElement) LOG_ASSERT(nspISp);
  nspInputElement.QueryFrom(nspISp.Get(), IID_IDOMHtmlInputElement);
}

void CMainCtrl::GetPageValue(const NPVariant* pNpvInput, NPVariant* pResult) {
  if (!m_nspIDOMHtmlDoc) {
    LOG_ASSERT(m_nspIDOMHtmlDoc);
    return;
  }
  CTaInterfacePtr<IDOMHtmlInputElement> nspInputElement;
  GetInputElement(pNpvInput, true, nspInputElement);
  if (m_bEnded) return;
  if (!nspInputElement) {
    LOG_ASSERT(nspInputElement);
    return;
  }
  NPString npsValue = {NULL, 0};
  if (!TA_SUCCEEDED(nspInputElement->GetValueNPString(npsValue))) return;
  // The block from NPN_MemAlloc passes to the browser with the result.
  pResult->type = NPVariantType_String;
  pResult->value.stringValue = npsValue;
}

CE2EKeyParams CMainCtrl::GetKeyParams() {
  CE2EKeyParams params;
  CString strValue;
  {
    CVariantHolder vPublicKey;
    GetParam(kPublicKeyParam, vPublicKey.Ptr());
    if (TryNPVariantToCString(vPublicKey.Get(), strValue)) params.strPublicKey = strValue;
  }
  {
    CVariantHolder vModulus;
    GetParam(kModulusParam, vModulus.Ptr());
    if (TryNPVariantToCString(vModulus.Get(), strValue)) params.strModulus = strValue;
  }
  {
    CVariantHolder vMaxDigits;
    GetParam(kMaxDigitsParam, vMaxDigits.Ptr());
    int nMaxDigits = 0;
    double dMaxDigits = 0;
    if (TryNPVariantToInt32(vMaxDigits.Get(), nMaxDigits)) {
      params.nMaxDigits = nMaxDigits;
    } else if (TryNPVariantToDouble(vMaxDigits.Get(), dMaxDigits)) {
      params.nMaxDigits = MaxDigitsFromDouble(dMaxDigits);
    }
  }
  return params;
}
