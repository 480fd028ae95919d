// The main controller: construction, window, scriptable object, teardown, protection start
// and stop, page parameters, text retrieval and the attachment to the page.
#include "zerod25od/zerod25odMainCtrl.h"

#include <stdlib.h>
#include <string.h>

#include "brk20etcs/brk20_exception.h"
#include "brk20etcs/brk20_resource.h"
#include "brk25tab.h"
#include "brk20_tablibrary.h"
#include "diagnostics/LogReport.h"
#include "foundation/KesWipe.h"
#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/npngate.h"
#include "zerod25od/zerod25odScriptableObj.h"
#include "npruntimesdk/npruntimesdk.h"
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

// Resource string of the engine-load failure: its format, with the error code.
const UINT kIdsInstallError = 4;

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
      m_nState(eProtectIdle) {
  if (pCreateDataStruct == NULL) {
    LOG_ASSERT(pCreateDataStruct != NULL);
  } else {
    LOG_ASSERT(pCreateDataStruct->instance != NULL);
    m_nppInstance = pCreateDataStruct->instance;
    m_createData = *pCreateDataStruct;
    m_createData.saved = NULL;
  }
  LOG_ASSERT(g_pNPNFuncs);
  AttachToPage();
  m_nState = eProtectIdle;
}

CMainCtrl::~CMainCtrl() {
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
  m_nspIDOMWindow = spTaDomWindow;
  LOG_ASSERT(m_nspIDOMWindow);

  CTaInterfacePtr<IDOMHtmlDocument> nspDoc;
  GetHtmlDocument(nspDoc);
  m_nspIDOMHtmlDoc = nspDoc;
  LOG_ASSERT(m_nspIDOMHtmlDoc);

  m_nBypassMode = DetectBypassMode(m_nspIDOMHtmlDoc);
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
  m_pBrk25Tab->SetWindow(m_hWnd);
  m_pBrk25Tab->SetProtectLevel(m_nProtectLevel);
  m_pBrk25Tab->SetPageParams(&m_params);
  m_pBrk25Tab->SetContext(&m_ctx);
  if (!m_pBrk25Tab->StartProtect(m_nppInstance, g_pNPNFuncs, m_hWnd)) {
    m_nState = eProtectNoEngine;
  }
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
  // A start after a stop gets a fresh engine object; the stopped one is released first.
  if (m_pBrk25Tab != NULL) {
    m_pBrk25Tab->Release();
    m_pBrk25Tab = NULL;
  }
  m_pBrk25Tab = library.Brk25Tab_GetObject();
  LOG_ASSERT(m_pBrk25Tab != NULL);
  return TRUE;
}

void CMainCtrl::ShowEngineLoadError(const CBrk20Exception& e) {
  e.Report();
  CString strFormat, strMessage;
  LoadStringLang(g_pPluginModuleHandle, kIdsInstallError, m_ctx.m_wLangId, strFormat);
  strMessage.Format(strFormat, e.GetError());
  ShowMessage(m_hWnd, strMessage, MB_ICONEXCLAMATION, m_ctx.m_wLangId);
}

void CMainCtrl::ReleaseEngine() {
  if (m_pBrk25Tab == NULL) return;
  if (m_nState != eProtectIdle) m_pBrk25Tab->ShutdownProtect();
  m_pBrk25Tab->Release();
  m_pBrk25Tab = NULL;
}

void CMainCtrl::Stop() {
  if (!m_nspIDOMHtmlDoc || m_nState == eProtectIdle) return;
  CString strURL;
  if (!TA_SUCCEEDED(m_nspIDOMHtmlDoc->GetURL(strURL))) strURL.Empty();
  if (m_ctx.m_nAllowStop != 1) {
    LOG_WARNING("AllowStop is 0");
    return;
  }
  const CString strAllowed = m_ctx.GetAllowed();
  int nStart = 0;
  while (nStart <= strAllowed.GetLength()) {
    int nEnd = strAllowed.Find(';', nStart);
    if (nEnd < 0) nEnd = strAllowed.GetLength();
    const CString strSite = strAllowed.Mid(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (strSite.IsEmpty() || strURL.Find(strSite) < 0) continue;
    if (m_pBrk25Tab != NULL) {
      m_pBrk25Tab->PrepareStop();
      m_pBrk25Tab->StopProtect();
    }
    m_nState = eProtectIdle;
    return;
  }
}

void CMainCtrl::Search() {
  if (m_pBrk25Tab == NULL) {
    LOG_ASSERT(m_pBrk25Tab != NULL);
    return;
  }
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
    m_pBrk25Tab->SetFieldParam(bstrName, &vTemp);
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
  // The engine only reads the field.
  m_pBrk25Tab->GetFieldText(const_cast<NPVariant*>(pNpvInput), pResult);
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
  m_pBrk25Tab->GetFieldTextEx(const_cast<NPVariant*>(pNpvInput), bstrText, pResult);
  SysFreeString(bstrText);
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
    m_pBrk25Tab->GetFieldText(const_cast<NPVariant*>(pNpvInput), vText.Ptr());
    NPVariantToCString(vText.Get(), strText);
    // The typed text does not stay in the block the engine gave.
    if (NPVARIANT_IS_STRING(vText.Get()) && vText.Get().value.stringValue.UTF8Characters)
      KesWipe(const_cast<NPUTF8*>(vText.Get().value.stringValue.UTF8Characters),
              vText.Get().value.stringValue.UTF8Length);
  }

  CTaInterfacePtr<IDOMHtmlInputElement> nspInputElement;
  GetInputElement(pNpvInput, false, nspInputElement);
  LOG_ASSERT(nspInputElement != NULL);

  CString strOutput;
  if (bModeSet) {
    strOutput = EncryptE2E(strText, nOrder, GetKeyParams());
  } else if (IsTovelField(nspInputElement)) {
    try {
      strOutput = EncryptTovel(strText, GetKeyParams());
    } catch (const CBrk20Exception&) {
      LOG_ERROR("%s", "EncryptTovel failed");
      strOutput.Empty();
    }
  } else {
    return 1;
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
