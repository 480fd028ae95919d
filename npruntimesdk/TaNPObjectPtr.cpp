#include "npruntimesdk/TaNPObjectPtr.h"

#include "npruntimesdk/npngate.h"

CTaNPObjectPtr::CTaNPObjectPtr(NPObject* pObject) : m_pObject(pObject) {
  if (m_pObject) NPN_RetainObject(m_pObject);
}

CTaNPObjectPtr::CTaNPObjectPtr(const CTaNPObjectPtr& other) : m_pObject(other.m_pObject) {
  if (m_pObject) NPN_RetainObject(m_pObject);
}

CTaNPObjectPtr& CTaNPObjectPtr::operator=(const CTaNPObjectPtr& other) {
  NPObject* pOld = m_pObject;
  m_pObject = other.m_pObject;
  if (m_pObject) NPN_RetainObject(m_pObject);
  if (pOld) NPN_ReleaseObject(pOld);
  return *this;
}

void CTaNPObjectPtr::Release() {
  if (!m_pObject) return;
  NPObject* pObject = m_pObject;
  m_pObject = NULL;
  NPN_ReleaseObject(pObject);
}
