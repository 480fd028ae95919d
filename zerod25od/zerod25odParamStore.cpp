#include "zerod25od/zerod25odParamStore.h"

#include <stdlib.h>
#include <string.h>

#include "diagnostics/LogReport.h"
#include "npruntimesdk/npngate.h"

namespace {

void FreeValue(NPVariant* pVar) {
  NPN_ReleaseVariantValue(pVar);
  free(pVar);
}

}  // namespace

CParamStore::CParamStore() : m_pbstrNames(NULL), m_ppValues(NULL), m_nCount(0) {}

CParamStore::~CParamStore() {
  for (int i = 0; i < m_nCount; ++i) {
    if (m_ppValues[i] != NULL) FreeValue(m_ppValues[i]);
  }
  ReleaseNames();
}

BOOL CParamStore::Add(LPCOLESTR lpszName, NPVariant* pValue) {
  const size_t nSlots = static_cast<size_t>(m_nCount) + 1;
  BSTR* pbstrNames = static_cast<BSTR*>(realloc(m_pbstrNames, nSlots * sizeof(BSTR)));
  if (pbstrNames == NULL) return FALSE;
  m_pbstrNames = pbstrNames;
  NPVariant** ppValues = static_cast<NPVariant**>(realloc(m_ppValues, nSlots * sizeof(NPVariant*)));
  if (ppValues == NULL) return FALSE;
  m_ppValues = ppValues;

  BSTR bstrName = SysAllocString(lpszName);
  if (bstrName == NULL) return FALSE;
  m_pbstrNames[m_nCount] = bstrName;
  m_ppValues[m_nCount] = pValue;
  ++m_nCount;
  return TRUE;
}

NPVariant* CParamStore::Lookup(LPCOLESTR lpszName) const {
  if (lpszName == NULL) return NULL;
  size_t nLength = 0;
  while (lpszName[nLength] != 0) ++nLength;
  for (int i = 0; i < m_nCount; ++i) {
    const BSTR bstrName = m_pbstrNames[i];
    if (SysStringLen(bstrName) == nLength &&
        memcmp(bstrName, lpszName, nLength * sizeof(OLECHAR)) == 0) {
      return m_ppValues[i];
    }
  }
  return NULL;
}

void CParamStore::ReleaseValues() {
  for (int i = 0; i < m_nCount; ++i) {
    NPVariant* pVar = m_ppValues[i];
    if (pVar == NULL) {
      LOG_ASSERT(pVar);
      continue;
    }
    m_ppValues[i] = NULL;
    FreeValue(pVar);
  }
}

void CParamStore::ReleaseNames() {
  for (int i = 0; i < m_nCount; ++i) SysFreeString(m_pbstrNames[i]);
  free(m_pbstrNames);
  free(m_ppValues);
  m_pbstrNames = NULL;
  m_ppValues = NULL;
  m_nCount = 0;
}
