// Holder of one wrapper interface pointer: owns one reference (AddRef/Release) to it.
#pragma once

#include "npruntimesdk/TaDomInterfaces.h"

template <class T>
class CTaInterfacePtr {
 public:
  CTaInterfacePtr() : m_p(NULL) {}
  CTaInterfacePtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CTaInterfacePtr(const CTaInterfacePtr& other) : CTaInterfacePtr(other.m_p) {}
  ~CTaInterfacePtr() { Release(); }

  // AddRef on the new pointer first, then Release on the old one.
  CTaInterfacePtr& operator=(T* p) {
    if (p) p->AddRef();
    T* pOld = m_p;
    m_p = p;
    if (pOld) pOld->Release();
    return *this;
  }
  CTaInterfacePtr& operator=(const CTaInterfacePtr& other) { return *this = other.m_p; }

  // Holds what pSource answers for iid (null when the query fails), then releases the old
  // pointer. A null source gives TA_E_POINTER without a query.
  template <class S>
  TARESULT QueryFrom(S* pSource, REFIID iid) {
    T* pNew = NULL;
    TARESULT rv = TA_E_POINTER;
    if (pSource) {
      void* pv = NULL;
      rv = pSource->QueryInterface(iid, &pv);
      if (TA_SUCCEEDED(rv)) pNew = static_cast<T*>(pv);
    }
    T* pOld = m_p;
    m_p = pNew;
    if (pOld) pOld->Release();
    return rv;
  }

  // Calls Release when a pointer is held, and holds null.
  void Release() {
    T* p = m_p;
    m_p = NULL;
    if (p) p->Release();
  }

  // Releases what is held and gives the address for an out parameter that hands out one
  // reference (pWindow->GetDocument(spDoc.Receive())).
  T** Receive() {
    Release();
    return &m_p;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  operator T*() const { return m_p; }
  BOOL IsValid() const { return m_p != NULL; }

 private:
  T* m_p;
};
