// The instance's scriptable object: class callbacks, method identifiers and the page methods.
#include "zerod25od/zerod25odScriptableObj.h"

#include <new>

#include "diagnostics/LogReport.h"
#include "npruntimesdk/NPDataUtil.h"
#include "npruntimesdk/npngate.h"
#include "zerod25od/zerod25odMainCtrl.h"
#include "zerod25od/zerod25odUtil.h"

namespace {

enum EMethod {
  eMethodStart,
  eMethodStop,
  eMethodSearch,
  eMethodGetProtectMode,
  eMethodSetInitProtectLevel,
  eMethodSkipVerify,
  eMethodSetParam,
  eMethodGetParam,
  eMethodGetText2,
  eMethodGetText3,
  eMethodGetText4,
  eMethodCount,
  eMethodNone = -1
};

struct CMethodInfo {
  const char* pszName;
  uint32_t nArgCount;
};

const CMethodInfo kMethods[eMethodCount] = {
    {"Start", 0},
    {"Stop", 0},
    {"Search", 0},
    {"GetProtectMode", 0},
    {"SetInitProtectLevel", 1},
    {"SkipVerify", 1},
    {"SetParam", 2},
    {"GetParam", 1},
    {"GetText2", 1},
    {"GetText3", 2},
    {"GetText4", 2},
};

// Fetched afresh by every construction; the newest values count.
NPIdentifier g_pMethodIds[eMethodCount];

const char kAccessDenied[] = "Access Denied";

EMethod FindMethod(NPIdentifier name) {
  if (name == NULL) return eMethodNone;
  for (int i = 0; i < eMethodCount; ++i) {
    if (g_pMethodIds[i] == name) return static_cast<EMethod>(i);
  }
  return eMethodNone;
}

// An int32, or a double truncated toward zero; FALSE for anything else.
BOOL TryNPVariantToNumber(const NPVariant& npValue, int& nValue) {
  double dValue = 0;
  if (TryNPVariantToInt32(npValue, nValue)) return TRUE;
  if (!TryNPVariantToDouble(npValue, dValue)) return FALSE;
  nValue = TruncateDoubleToInt32(dValue);
  return TRUE;
}

bool AnswerInt(NPVariant* pResult, int32_t nValue) {
  INT32_TO_NPVARIANT(nValue, *pResult);
  return true;
}

bool AnswerTypeError(NPVariant* pResult) { return AnswerInt(pResult, kScriptArgumentTypeError); }

// --- Class callbacks ----------------------------------------------------------------------------

NPObject* Allocate(NPP npp, NPClass* /*aClass*/) {
  CScriptableObj* pObj = new (std::nothrow) CScriptableObj(npp);
  return pObj != NULL ? pObj->GetNPObject() : NULL;
}

void Deallocate(NPObject* npobj) { delete CScriptableObjBase::FromNPObject(npobj); }

void Invalidate(NPObject* npobj) {
  if (CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj)) pObj->Invalidate();
}

bool HasMethod(NPObject* npobj, NPIdentifier name) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->HasMethod(name);
}

bool Invoke(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
            NPVariant* result) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->Invoke(name, args, argCount, result);
}

bool InvokeDefault(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->InvokeDefault(args, argCount, result);
}

bool HasProperty(NPObject* npobj, NPIdentifier name) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->HasProperty(name);
}

bool GetProperty(NPObject* npobj, NPIdentifier name, NPVariant* result) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->GetProperty(name, result);
}

bool SetProperty(NPObject* npobj, NPIdentifier name, const NPVariant* value) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->SetProperty(name, value);
}

bool RemoveProperty(NPObject* npobj, NPIdentifier name) {
  CScriptableObjBase* pObj = CScriptableObjBase::FromNPObject(npobj);
  return pObj != NULL && pObj->RemoveProperty(name);
}

NPClass g_scriptableObjClass = {
    1,           Allocate,    Deallocate,  Invalidate,     HasMethod, Invoke, InvokeDefault,
    HasProperty, GetProperty, SetProperty, RemoveProperty, NULL,      NULL,
};

}  // namespace

NPClass* GetScriptableObjClass() { return &g_scriptableObjClass; }

// --- CScriptableObjBase -------------------------------------------------------------------------

// The table pointer, then the NPObject, then the instance, with nothing between them (members
// of one access level lie in declaration order).
static_assert(sizeof(CScriptableObjBase) ==
                  CScriptableObjBase::kNPObjectOffset + sizeof(NPObject) + sizeof(NPP),
              "script object: table pointer, NPObject, instance");
static_assert(sizeof(void*) != 4 || sizeof(CScriptableObjBase) == 16, "32-bit script object");

CScriptableObjBase::CScriptableObjBase(NPP npp) : m_npObject(), m_npp(npp) {}

CScriptableObjBase::~CScriptableObjBase() {}

CScriptableObjBase* CScriptableObjBase::FromNPObject(NPObject* pObject) {
  if (pObject == NULL) return NULL;
  return reinterpret_cast<CScriptableObjBase*>(reinterpret_cast<char*>(pObject) - kNPObjectOffset);
}

void CScriptableObjBase::Invalidate() {}

bool CScriptableObjBase::HasMethod(NPIdentifier /*name*/) { return false; }

bool CScriptableObjBase::Invoke(NPIdentifier /*name*/, const NPVariant* /*pArgs*/,
                                uint32_t /*argCount*/, NPVariant* /*pResult*/) {
  return false;
}

bool CScriptableObjBase::InvokeDefault(const NPVariant* /*pArgs*/, uint32_t /*argCount*/,
                                       NPVariant* /*pResult*/) {
  return false;
}

bool CScriptableObjBase::HasProperty(NPIdentifier /*name*/) { return false; }

bool CScriptableObjBase::GetProperty(NPIdentifier /*name*/, NPVariant* /*pResult*/) {
  return false;
}

bool CScriptableObjBase::SetProperty(NPIdentifier /*name*/, const NPVariant* /*pValue*/) {
  return false;
}

bool CScriptableObjBase::RemoveProperty(NPIdentifier /*name*/) { return false; }

// --- CScriptableObj -----------------------------------------------------------------------------

CScriptableObj::CScriptableObj(NPP npp) : CScriptableObjBase(npp), m_pMainCtrl(NULL) {
  for (int i = 0; i < eMethodCount; ++i) {
    g_pMethodIds[i] = NPN_GetStringIdentifier(kMethods[i].pszName);
  }
  if (npp != NULL) m_pMainCtrl = static_cast<CMainCtrl*>(npp->pdata);
  LOG_ASSERT(m_pMainCtrl != NULL);
}

CScriptableObj::~CScriptableObj() { m_pMainCtrl = NULL; }

bool CScriptableObj::HasMethod(NPIdentifier name) { return FindMethod(name) != eMethodNone; }

bool CScriptableObj::Invoke(NPIdentifier name, const NPVariant* pArgs, uint32_t argCount,
                            NPVariant* pResult) {
  const EMethod eMethod = FindMethod(name);
  if (eMethod == eMethodNone) return false;

  LOG_ASSERT(pArgs != NULL);
  LOG_ASSERT(pResult != NULL);
  LOG_ASSERT(m_pMainCtrl != NULL);
  const uint32_t nArgCount = kMethods[eMethod].nArgCount;
  if (pResult == NULL || m_pMainCtrl == NULL || argCount != nArgCount ||
      (nArgCount > 0 && pArgs == NULL)) {
    return false;
  }

  switch (eMethod) {
    case eMethodStart:
      m_pMainCtrl->StartBRK();
      return AnswerInt(pResult, 0);
    case eMethodStop:
      m_pMainCtrl->Stop();
      return AnswerInt(pResult, 0);
    case eMethodSearch:
      m_pMainCtrl->Search();
      return AnswerInt(pResult, 0);
    case eMethodGetProtectMode:
      return AnswerInt(pResult, m_pMainCtrl->GetProtectMode());
    case eMethodSetInitProtectLevel: {
      CString strLevel;
      if (!TryNPVariantToCString(pArgs[0], strLevel)) return AnswerTypeError(pResult);
      m_pMainCtrl->SetInitProtectLevel(strLevel);
      return AnswerInt(pResult, 0);
    }
    case eMethodSkipVerify: {
      int nSkip = 0;
      if (!TryNPVariantToNumber(pArgs[0], nSkip)) return AnswerTypeError(pResult);
      m_pMainCtrl->SkipVerify(nSkip == 1 ? TRUE : FALSE);
      return AnswerInt(pResult, 0);
    }
    case eMethodSetParam: {
      CString strName;
      if (!TryNPVariantToCString(pArgs[0], strName)) return AnswerTypeError(pResult);
      m_pMainCtrl->SetParam(strName, &pArgs[1]);
      return AnswerInt(pResult, 0);
    }
    case eMethodGetParam: {
      CString strName;
      if (!TryNPVariantToCString(pArgs[0], strName)) return AnswerTypeError(pResult);
      m_pMainCtrl->GetParam(strName, pResult);
      return true;
    }
    case eMethodGetText2:
      if (!NPVARIANT_IS_OBJECT(pArgs[0])) return AnswerTypeError(pResult);
      m_pMainCtrl->GetText2(&pArgs[0], pResult);
      return true;
    case eMethodGetText3: {
      if (!NPVARIANT_IS_OBJECT(pArgs[0])) return AnswerTypeError(pResult);
      CString strText;
      if (!TryNPVariantToCString(pArgs[1], strText)) return true;  // nothing to do
      m_pMainCtrl->GetText3(&pArgs[0], strText, pResult);
      return true;
    }
    case eMethodGetText4: {
      if (!NPVARIANT_IS_OBJECT(pArgs[0])) return AnswerTypeError(pResult);
      int nOrder = 0;
      TryNPVariantToNumber(pArgs[1], nOrder);  // any other type counts as 0
      m_pMainCtrl->GetText4(&pArgs[0], nOrder, pResult);
      return true;
    }
    default:
      return false;
  }
}

bool CScriptableObj::InvokeDefault(const NPVariant* /*pArgs*/, uint32_t /*argCount*/,
                                   NPVariant* pResult) {
  if (pResult == NULL) {
    LOG_ASSERT(pResult != NULL);
    return false;
  }
  CStringToNPVariant(kAccessDenied, pResult);
  return true;
}

bool CScriptableObj::HasProperty(NPIdentifier /*name*/) { return false; }

bool CScriptableObj::GetProperty(NPIdentifier /*name*/, NPVariant* /*pResult*/) { return false; }

bool CScriptableObj::SetProperty(NPIdentifier /*name*/, const NPVariant* /*pValue*/) {
  return false;
}
