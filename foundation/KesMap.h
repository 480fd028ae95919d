// Hash maps with CString keys (byte for byte, case-sensitive): CKesMapStringToPtr and
// CKesMapStringToString.
//
// Hash: h = h * 33 + c over the key's bytes, c a signed byte, unsigned 32-bit, from 0; the
// bucket is h modulo the table size (17 unless set). The bucket array is allocated on the first
// insertion; entries come from blocks of the size given at construction. A new entry goes to
// the head of its bucket's chain; iteration visits the buckets from 0 upward and each chain from
// its head, so the newest key of a bucket comes first.
#pragma once

#include "foundation/KesObject.h"
#include "foundation/KesString.h"

// The shared implementation; use the two classes below.
template <class TValue, class TArgValue>
class CKesMapStringTo : public CKesObject {
 public:
  CKesMapStringTo(const CKesMapStringTo&) = delete;
  CKesMapStringTo& operator=(const CKesMapStringTo&) = delete;
  ~CKesMapStringTo() override;

  int GetCount() const { return m_nCount; }
  int GetSize() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }

  // TRUE and the value when the key is there.
  BOOL Lookup(LPCSTR key, TValue& rValue) const;
  // The stored key itself.
  BOOL LookupKey(LPCSTR key, LPCSTR& rKey) const;
  // The value of the key, inserted with an empty value when it is missing.
  TValue& operator[](LPCSTR key);
  void SetAt(LPCSTR key, TArgValue newValue);
  BOOL RemoveKey(LPCSTR key);
  void RemoveAll();

  // Null when the map is empty; otherwise walk with GetNextAssoc until the position is null.
  POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
  void GetNextAssoc(POSITION& rNextPosition, CString& rKey, TValue& rValue) const;

  UINT GetHashTableSize() const { return m_nHashTableSize; }
  // Sets the table size while the map is empty (FALSE, and no change, otherwise or for 0);
  // bAllocNow allocates the bucket array at once instead of on the first insertion.
  BOOL InitHashTable(UINT nHashSize, BOOL bAllocNow = TRUE);
  static UINT HashKey(LPCSTR key);

 protected:
  struct CAssoc {
    CAssoc* pNext;
    UINT nHashValue;  // bucket index
    CString key;
    TValue value;
  };
  struct CBlock;

  explicit CKesMapStringTo(int nBlockSize);
  CAssoc* NewAssoc(LPCSTR key);
  void FreeAssoc(CAssoc* pAssoc);
  CAssoc* GetAssocAt(LPCSTR key, UINT& nHash) const;

  CAssoc** m_pHashTable;
  UINT m_nHashTableSize;
  int m_nCount;
  CAssoc* m_pFreeList;
  CBlock* m_pBlocks;
  int m_nBlockSize;
};

extern template class CKesMapStringTo<void*, void*>;
extern template class CKesMapStringTo<CString, LPCSTR>;

class CKesMapStringToPtr : public CKesMapStringTo<void*, void*> {
  DECLARE_DYNAMIC(CKesMapStringToPtr)

 public:
  explicit CKesMapStringToPtr(int nBlockSize = 10) : CKesMapStringTo(nBlockSize) {}
};

class CKesMapStringToString : public CKesMapStringTo<CString, LPCSTR> {
  DECLARE_DYNAMIC(CKesMapStringToString)

 public:
  explicit CKesMapStringToString(int nBlockSize = 10) : CKesMapStringTo(nBlockSize) {}
};
