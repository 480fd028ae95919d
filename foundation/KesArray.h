// CKesStringArray: a growable array of CString.
#pragma once

#include "foundation/KesObject.h"
#include "foundation/KesString.h"

class CKesStringArray : public CKesObject {
  DECLARE_DYNAMIC(CKesStringArray)

 public:
  CKesStringArray();
  CKesStringArray(const CKesStringArray&) = delete;
  CKesStringArray& operator=(const CKesStringArray&) = delete;
  ~CKesStringArray() override;

  int GetSize() const { return m_nSize; }
  int GetCount() const { return m_nSize; }
  int GetUpperBound() const { return m_nSize - 1; }
  BOOL IsEmpty() const { return m_nSize == 0; }
  // New elements are empty. nGrowBy > 0 sets the growth step; 0 restores the default (an
  // eighth of the size, at least 4, at most 1,024); -1 keeps the current one.
  void SetSize(int nNewSize, int nGrowBy = -1);
  void FreeExtra();
  void RemoveAll() { SetSize(0); }

  // Out of range: GetAt gives the empty string, SetAt does nothing, ElementAt and
  // operator[] give a scratch string that no element shares.
  CString GetAt(int nIndex) const;
  void SetAt(int nIndex, LPCSTR newElement);
  void SetAt(int nIndex, const CString& newElement);
  CString& ElementAt(int nIndex);
  const CString& ElementAt(int nIndex) const;
  CString& operator[](int nIndex) { return ElementAt(nIndex); }
  const CString& operator[](int nIndex) const { return ElementAt(nIndex); }
  const CString* GetData() const { return m_pData; }
  CString* GetData() { return m_pData; }

  // Grows the array as needed.
  void SetAtGrow(int nIndex, LPCSTR newElement);
  void SetAtGrow(int nIndex, const CString& newElement);
  // Index of the new element.
  int Add(LPCSTR newElement);
  int Add(const CString& newElement);
  // Index of the first appended element.
  int Append(const CKesStringArray& src);
  void Copy(const CKesStringArray& src);

  // nCount copies of an element, or all of another array, before nIndex (past the end: the
  // array grows to reach it).
  void InsertAt(int nIndex, LPCSTR newElement, int nCount = 1);
  void InsertAt(int nIndex, const CString& newElement, int nCount = 1);
  void InsertAt(int nStartIndex, const CKesStringArray* pNewArray);
  // Clamped to the elements that exist.
  void RemoveAt(int nIndex, int nCount = 1);

  // Capacity, and the growth step that was set (0: the default rule).
  int GetMaxSize() const { return m_nMaxSize; }
  int GetGrowBy() const { return m_nGrowBy; }

 protected:
  void Reserve(int nNewSize);

  CString* m_pData;
  int m_nSize;
  int m_nMaxSize;
  int m_nGrowBy;
  mutable CString m_strScratch;  // what an index out of range refers to
};
