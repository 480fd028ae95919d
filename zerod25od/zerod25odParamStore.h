// The page parameters: names and values that the page sets, in a store that the protection
// engine reads in place (it keeps the store's address and reads the fields at each use).
#pragma once

#include <stddef.h>

#include <type_traits>

#include <windows.h>
#include <oleauto.h>

#include "npapi/npruntime.h"

class CParamStore {
 public:
  CParamStore();
  // Releases whatever is still stored (values, then names and arrays).
  ~CParamStore();
  CParamStore(const CParamStore&) = delete;
  CParamStore& operator=(const CParamStore&) = delete;

  // Appends a copy of the name and takes the value record (a heap block from malloc). FALSE
  // when the arrays cannot grow: nothing is added and the caller keeps the value.
  BOOL Add(LPCOLESTR lpszName, NPVariant* pValue);
  // The value of the first entry whose name equals the given one exactly, or null.
  NPVariant* Lookup(LPCOLESTR lpszName) const;
  int GetCount() const { return m_nCount; }

  // Releases every stored value (NPN_ReleaseVariantValue, then the record is freed) and
  // leaves its slot empty; an empty slot is reported.
  void ReleaseValues();
  // Frees every name and both arrays; the store is empty afterwards.
  void ReleaseNames();

  // Layout read by the engine: three 32-bit fields on the product's target.
  BSTR* m_pbstrNames;      // one name per entry, lower-cased UTF-16
  NPVariant** m_ppValues;  // one value per entry, same index as its name
  int m_nCount;
};

static_assert(std::is_standard_layout_v<CParamStore>, "read in place by the engine");
static_assert(offsetof(CParamStore, m_pbstrNames) == 0);
static_assert(offsetof(CParamStore, m_ppValues) == sizeof(BSTR*));
static_assert(offsetof(CParamStore, m_nCount) == sizeof(BSTR*) + sizeof(NPVariant**));
static_assert(sizeof(void*) != 4 || sizeof(CParamStore) == 12, "12-byte store");
