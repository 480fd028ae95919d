#include "foundation/KesMap.h"

#include <cstdint>
#include <cstring>
#include <new>

// A block of entries; the entries follow the header.
template <class TValue, class TArgValue>
struct CKesMapStringTo<TValue, TArgValue>::CBlock {
  CBlock* pNext;
  CAssoc* Entries() {
    return reinterpret_cast<CAssoc*>(reinterpret_cast<BYTE*>(this) + kHeaderSize);
  }
  static constexpr size_t kHeaderSize =
      (sizeof(CBlock*) + alignof(CAssoc) - 1) / alignof(CAssoc) * alignof(CAssoc);
};

template <class TValue, class TArgValue>
CKesMapStringTo<TValue, TArgValue>::CKesMapStringTo(int nBlockSize)
    : m_pHashTable(nullptr),
      m_nHashTableSize(17),
      m_nCount(0),
      m_pFreeList(nullptr),
      m_pBlocks(nullptr),
      m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}

template <class TValue, class TArgValue>
CKesMapStringTo<TValue, TArgValue>::~CKesMapStringTo() {
  RemoveAll();
}

template <class TValue, class TArgValue>
UINT CKesMapStringTo<TValue, TArgValue>::HashKey(LPCSTR key) {
  uint32_t nHash = 0;
  if (key)
    for (const signed char* p = reinterpret_cast<const signed char*>(key); *p; ++p)
      nHash = nHash * 33u + static_cast<uint32_t>(static_cast<int32_t>(*p));
  return nHash;
}

template <class TValue, class TArgValue>
BOOL CKesMapStringTo<TValue, TArgValue>::InitHashTable(UINT nHashSize, BOOL bAllocNow) {
  if (m_nCount > 0 || nHashSize == 0) return FALSE;
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  m_nHashTableSize = nHashSize;
  if (bAllocNow) m_pHashTable = new CAssoc*[nHashSize]();
  return TRUE;
}

template <class TValue, class TArgValue>
void CKesMapStringTo<TValue, TArgValue>::RemoveAll() {
  if (m_pHashTable) {
    for (UINT nBucket = 0; nBucket < m_nHashTableSize; ++nBucket)
      for (CAssoc* pAssoc = m_pHashTable[nBucket]; pAssoc; pAssoc = pAssoc->pNext)
        pAssoc->~CAssoc();
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
  }
  m_nCount = 0;
  m_pFreeList = nullptr;
  while (m_pBlocks) {
    CBlock* pNext = m_pBlocks->pNext;
    ::operator delete(m_pBlocks);
    m_pBlocks = pNext;
  }
}

template <class TValue, class TArgValue>
typename CKesMapStringTo<TValue, TArgValue>::CAssoc* CKesMapStringTo<TValue, TArgValue>::NewAssoc(
    LPCSTR key) {
  if (!m_pFreeList) {
    // A new block; its entries go on the free list so that the first one is used first.
    CBlock* pBlock = static_cast<CBlock*>(
        ::operator new(CBlock::kHeaderSize + sizeof(CAssoc) * static_cast<size_t>(m_nBlockSize)));
    pBlock->pNext = m_pBlocks;
    m_pBlocks = pBlock;
    CAssoc* pEntries = pBlock->Entries();
    for (int i = m_nBlockSize - 1; i >= 0; --i) {
      pEntries[i].pNext = m_pFreeList;
      m_pFreeList = &pEntries[i];
    }
  }
  CAssoc* pAssoc = m_pFreeList;
  CAssoc* pNextFree = pAssoc->pNext;
  new (pAssoc) CAssoc{nullptr, 0, CString(key), TValue()};
  m_pFreeList = pNextFree;
  ++m_nCount;
  return pAssoc;
}

template <class TValue, class TArgValue>
void CKesMapStringTo<TValue, TArgValue>::FreeAssoc(CAssoc* pAssoc) {
  pAssoc->~CAssoc();
  pAssoc->pNext = m_pFreeList;
  m_pFreeList = pAssoc;
  // The last entry gone: give back the blocks and the bucket array.
  if (--m_nCount == 0) RemoveAll();
}

template <class TValue, class TArgValue>
typename CKesMapStringTo<TValue, TArgValue>::CAssoc* CKesMapStringTo<TValue, TArgValue>::GetAssocAt(
    LPCSTR key, UINT& nHash) const {
  nHash = HashKey(key) % m_nHashTableSize;
  if (!m_pHashTable) return nullptr;
  const char* pszKey = key ? key : "";
  for (CAssoc* pAssoc = m_pHashTable[nHash]; pAssoc; pAssoc = pAssoc->pNext)
    if (strcmp(pAssoc->key, pszKey) == 0) return pAssoc;
  return nullptr;
}

template <class TValue, class TArgValue>
BOOL CKesMapStringTo<TValue, TArgValue>::Lookup(LPCSTR key, TValue& rValue) const {
  UINT nHash;
  const CAssoc* pAssoc = GetAssocAt(key, nHash);
  if (!pAssoc) return FALSE;
  rValue = pAssoc->value;
  return TRUE;
}

template <class TValue, class TArgValue>
BOOL CKesMapStringTo<TValue, TArgValue>::LookupKey(LPCSTR key, LPCSTR& rKey) const {
  UINT nHash;
  const CAssoc* pAssoc = GetAssocAt(key, nHash);
  if (!pAssoc) return FALSE;
  rKey = pAssoc->key;
  return TRUE;
}

template <class TValue, class TArgValue>
TValue& CKesMapStringTo<TValue, TArgValue>::operator[](LPCSTR key) {
  UINT nHash;
  CAssoc* pAssoc = GetAssocAt(key, nHash);
  if (!pAssoc) {
    if (!m_pHashTable) m_pHashTable = new CAssoc*[m_nHashTableSize]();
    pAssoc = NewAssoc(key);
    pAssoc->nHashValue = nHash;
    pAssoc->pNext = m_pHashTable[nHash];
    m_pHashTable[nHash] = pAssoc;
  }
  return pAssoc->value;
}

template <class TValue, class TArgValue>
void CKesMapStringTo<TValue, TArgValue>::SetAt(LPCSTR key, TArgValue newValue) {
  (*this)[key] = newValue;
}

template <class TValue, class TArgValue>
BOOL CKesMapStringTo<TValue, TArgValue>::RemoveKey(LPCSTR key) {
  if (!m_pHashTable) return FALSE;
  const char* pszKey = key ? key : "";
  CAssoc** ppAssocPrev = &m_pHashTable[HashKey(key) % m_nHashTableSize];
  for (CAssoc* pAssoc = *ppAssocPrev; pAssoc; pAssoc = pAssoc->pNext) {
    if (strcmp(pAssoc->key, pszKey) == 0) {
      *ppAssocPrev = pAssoc->pNext;
      FreeAssoc(pAssoc);
      return TRUE;
    }
    ppAssocPrev = &pAssoc->pNext;
  }
  return FALSE;
}

template <class TValue, class TArgValue>
void CKesMapStringTo<TValue, TArgValue>::GetNextAssoc(POSITION& rNextPosition, CString& rKey,
                                                      TValue& rValue) const {
  if (!rNextPosition || !m_pHashTable) {
    rNextPosition = nullptr;
    return;
  }
  CAssoc* pAssoc = reinterpret_cast<CAssoc*>(rNextPosition);
  if (rNextPosition == BEFORE_START_POSITION) {
    pAssoc = nullptr;
    for (UINT nBucket = 0; nBucket < m_nHashTableSize && !pAssoc; ++nBucket)
      pAssoc = m_pHashTable[nBucket];
    if (!pAssoc) {
      rNextPosition = nullptr;
      return;
    }
  }
  CAssoc* pAssocNext = pAssoc->pNext;
  for (UINT nBucket = pAssoc->nHashValue + 1; !pAssocNext && nBucket < m_nHashTableSize; ++nBucket)
    pAssocNext = m_pHashTable[nBucket];
  rNextPosition = reinterpret_cast<POSITION>(pAssocNext);
  rKey = pAssoc->key;
  rValue = pAssoc->value;
}

template class CKesMapStringTo<void*, void*>;
template class CKesMapStringTo<CString, LPCSTR>;

IMPLEMENT_DYNAMIC(CKesMapStringToPtr, CKesObject)
IMPLEMENT_DYNAMIC(CKesMapStringToString, CKesObject)
