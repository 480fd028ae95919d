#include "foundation/KesObject.h"

#include <cstring>

BOOL CKesRuntimeClass::IsDerivedFrom(const CKesRuntimeClass* pBaseClass) const {
  for (const CKesRuntimeClass* pClass = this; pClass; pClass = pClass->m_pBaseClass)
    if (pClass == pBaseClass) return TRUE;
  return FALSE;
}

const CKesRuntimeClass CKesObject::classCKesObject = {"CKesObject", nullptr};

const CKesRuntimeClass* CKesObject::GetRuntimeClass() const { return RUNTIME_CLASS(CKesObject); }

BOOL CKesObject::IsKindOf(const CKesRuntimeClass* pClass) const {
  return pClass && GetRuntimeClass()->IsDerivedFrom(pClass);
}

IMPLEMENT_DYNAMIC(CKesException, CKesObject)

void CKesException::Delete() {
  if (m_bAutoDelete) delete this;
}

BOOL CKesException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (lpszError && nMaxError > 0) *lpszError = '\0';
  return FALSE;
}
