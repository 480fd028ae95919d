#include "npruntimesdk/TaNPObjectPtr.h"

#include "npruntimesdk/npngate.h"

namespace {

// The object when the browser took the reference; null when it did not (nothing to release).
NPObject* Retain(NPObject* pObject) { return pObject ? NPN_RetainObject(pObject) : NULL; }

}  // namespace

CTaNPObjectPtr::CTaNPObjectPtr(NPObject* pObject) : m_pObject(Retain(pObject)) {}

CTaNPObjectPtr::CTaNPObjectPtr(const CTaNPObjectPtr& other) : m_pObject(Retain(other.m_pObject)) {}

CTaNPObjectPtr& CTaNPObjectPtr::operator=(const CTaNPObjectPtr& other) {
  NPObject* pOld = m_pObject;
  m_pObject = Retain(other.m_pObject);
  if (pOld) NPN_ReleaseObject(pOld);
  return *this;
}

void CTaNPObjectPtr::Release() {
  if (!m_pObject) return;
  NPObject* pObject = m_pObject;
  m_pObject = NULL;
  NPN_ReleaseObject(pObject);
}
