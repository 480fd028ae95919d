// CKesFixedAlloc: a locked pool of fixed-size buffers, grown by chunks of buffers that are kept
// until the pool is destroyed. The string buffers of up to 64, 128, 256 and 512 bytes come
// from four such pools.
#pragma once

#include <windows.h>

#include <cstddef>

class CKesFixedAlloc {
 public:
  explicit CKesFixedAlloc(UINT nAllocSize, UINT nBlockSize = 64);
  CKesFixedAlloc(const CKesFixedAlloc&) = delete;
  CKesFixedAlloc& operator=(const CKesFixedAlloc&) = delete;
  ~CKesFixedAlloc();

  // A buffer of GetAllocSize() bytes, aligned for pointers; the most recently freed first.
  void* Alloc();
  void Free(void* p);

  UINT GetAllocSize() const { return m_nAllocSize; }
  UINT GetBlockSize() const { return m_nBlockSize; }
  // Chunks allocated so far, and buffers handed out and not yet freed.
  int GetChunkCount() const;
  int GetInUseCount() const;
  // Whether any buffer of the pool, in use or free, holds these bytes: the check that freed
  // secrets were wiped.
  BOOL HoldsBytes(const void* pBytes, size_t nBytes) const;

 private:
  struct CNode {
    CNode* pNext;
  };
  struct CChunk {
    CChunk* pNext;
  };

  UINT m_nAllocSize;
  UINT m_nBlockSize;
  CNode* m_pNodeFree;
  CChunk* m_pChunks;
  int m_nChunks;
  int m_nInUse;
  mutable CRITICAL_SECTION m_cs;
};

// The pool that serves string buffers of this capacity (64, 128, 256 or 512); null for others.
CKesFixedAlloc* KesGetStringPool(int nCapacity);
// Whether any of the four string pools holds these bytes.
BOOL KesStringPoolsHoldBytes(const void* pBytes, size_t nBytes);
