// Holder of one browser scripting object: every holder owns one browser reference to it.
#pragma once

#include <windows.h>

#include "npapi/npruntime.h"

class CTaNPObjectPtr {
 public:
  CTaNPObjectPtr() : m_pObject(NULL) {}
  // Retains a non-null object (NPN_RetainObject); holds null when the browser refuses.
  explicit CTaNPObjectPtr(NPObject* pObject);
  // Each copy owns a reference of its own.
  CTaNPObjectPtr(const CTaNPObjectPtr& other);
  // Retains the new object, then releases the old one.
  CTaNPObjectPtr& operator=(const CTaNPObjectPtr& other);
  ~CTaNPObjectPtr() { Release(); }

  // Releases the reference (NPN_ReleaseObject) and holds null.
  void Release();

  BOOL IsValid() const { return m_pObject != NULL; }
  explicit operator bool() const { return m_pObject != NULL; }
  // The object, without taking a reference.
  NPObject* Get() const { return m_pObject; }

 private:
  NPObject* m_pObject;
};
