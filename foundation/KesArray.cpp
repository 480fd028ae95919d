#include "foundation/KesArray.h"

#include <new>
#include <utility>

IMPLEMENT_DYNAMIC(CKesStringArray, CKesObject)

CKesStringArray::CKesStringArray() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}

CKesStringArray::~CKesStringArray() { SetSize(0); }

// Moves the elements into storage for nNewMax elements (at least the current size).
void CKesStringArray::Reserve(int nNewMax) {
  CString* pNewData =
      nNewMax > 0 ? static_cast<CString*>(::operator new(sizeof(CString) * nNewMax)) : nullptr;
  for (int i = 0; i < m_nSize; ++i) {
    new (&pNewData[i]) CString(std::move(m_pData[i]));
    m_pData[i].~CString();
  }
  ::operator delete(m_pData);
  m_pData = pNewData;
  m_nMaxSize = nNewMax;
}

void CKesStringArray::SetSize(int nNewSize, int nGrowBy) {
  if (nNewSize < 0) nNewSize = 0;
  if (nGrowBy >= 0) m_nGrowBy = nGrowBy;

  if (nNewSize > m_nMaxSize) {
    int nNewMax = nNewSize;
    if (m_pData) {
      int nStep = m_nGrowBy;
      if (nStep == 0) {
        nStep = m_nSize / 8;
        nStep = nStep < 4 ? 4 : nStep > 1024 ? 1024 : nStep;
      }
      if (m_nMaxSize + nStep > nNewMax) nNewMax = m_nMaxSize + nStep;
    } else if (m_nGrowBy > nNewMax) {
      nNewMax = m_nGrowBy;
    }
    Reserve(nNewMax);
  }
  for (int i = m_nSize; i < nNewSize; ++i) new (&m_pData[i]) CString();
  for (int i = nNewSize; i < m_nSize; ++i) m_pData[i].~CString();
  m_nSize = nNewSize;
  if (m_nSize == 0) Reserve(0);
}

void CKesStringArray::FreeExtra() {
  if (m_nSize != m_nMaxSize) Reserve(m_nSize);
}

CString CKesStringArray::GetAt(int nIndex) const {
  return nIndex >= 0 && nIndex < m_nSize ? m_pData[nIndex] : CString();
}

void CKesStringArray::SetAt(int nIndex, LPCSTR newElement) {
  if (nIndex >= 0 && nIndex < m_nSize) m_pData[nIndex] = newElement;
}

void CKesStringArray::SetAt(int nIndex, const CString& newElement) {
  if (nIndex >= 0 && nIndex < m_nSize) m_pData[nIndex] = newElement;
}

CString& CKesStringArray::ElementAt(int nIndex) {
  if (nIndex >= 0 && nIndex < m_nSize) return m_pData[nIndex];
  m_strScratch.Empty();
  return m_strScratch;
}

const CString& CKesStringArray::ElementAt(int nIndex) const {
  if (nIndex >= 0 && nIndex < m_nSize) return m_pData[nIndex];
  m_strScratch.Empty();
  return m_strScratch;
}

void CKesStringArray::SetAtGrow(int nIndex, LPCSTR newElement) {
  SetAtGrow(nIndex, CString(newElement));
}

void CKesStringArray::SetAtGrow(int nIndex, const CString& newElement) {
  if (nIndex < 0) return;
  const CString strElement(newElement);  // may be one of the elements that SetSize moves
  if (nIndex >= m_nSize) SetSize(nIndex + 1);
  m_pData[nIndex] = strElement;
}

int CKesStringArray::Add(LPCSTR newElement) { return Add(CString(newElement)); }

int CKesStringArray::Add(const CString& newElement) {
  const int nIndex = m_nSize;
  SetAtGrow(nIndex, newElement);
  return nIndex;
}

int CKesStringArray::Append(const CKesStringArray& src) {
  const int nOldSize = m_nSize;
  const int nCount = src.m_nSize;  // src may be this array: read after SetSize
  SetSize(nOldSize + nCount);
  for (int i = 0; i < nCount; ++i) m_pData[nOldSize + i] = src.m_pData[i];
  return nOldSize;
}

void CKesStringArray::Copy(const CKesStringArray& src) {
  if (this == &src) return;
  SetSize(src.m_nSize);
  for (int i = 0; i < m_nSize; ++i) m_pData[i] = src.m_pData[i];
}

void CKesStringArray::InsertAt(int nIndex, LPCSTR newElement, int nCount) {
  InsertAt(nIndex, CString(newElement), nCount);
}

void CKesStringArray::InsertAt(int nIndex, const CString& newElement, int nCount) {
  if (nIndex < 0 || nCount <= 0) return;
  const CString strElement(newElement);  // may be one of the elements that move
  if (nIndex >= m_nSize) {
    SetSize(nIndex + nCount);
  } else {
    const int nOldSize = m_nSize;
    SetSize(nOldSize + nCount);
    for (int i = nOldSize - 1; i >= nIndex; --i) m_pData[i + nCount] = std::move(m_pData[i]);
  }
  for (int i = 0; i < nCount; ++i) m_pData[nIndex + i] = strElement;
}

void CKesStringArray::InsertAt(int nStartIndex, const CKesStringArray* pNewArray) {
  if (!pNewArray || nStartIndex < 0 || pNewArray->m_nSize == 0) return;
  if (pNewArray == this) {
    CKesStringArray copy;
    copy.Copy(*this);
    InsertAt(nStartIndex, &copy);
    return;
  }
  InsertAt(nStartIndex, CString(), pNewArray->m_nSize);
  for (int i = 0; i < pNewArray->m_nSize; ++i) m_pData[nStartIndex + i] = pNewArray->m_pData[i];
}

void CKesStringArray::RemoveAt(int nIndex, int nCount) {
  if (nIndex < 0 || nIndex >= m_nSize || nCount <= 0) return;
  if (nCount > m_nSize - nIndex) nCount = m_nSize - nIndex;
  for (int i = nIndex; i + nCount < m_nSize; ++i) m_pData[i] = std::move(m_pData[i + nCount]);
  SetSize(m_nSize - nCount);
}
