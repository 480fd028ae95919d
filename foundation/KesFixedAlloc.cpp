#include "foundation/KesFixedAlloc.h"

#include <cstddef>
#include <initializer_list>
#include <new>

#include "foundation/KesString.h"

// Under AddressSanitizer a free buffer is poisoned, so a use after free or a second free of a
// pool buffer is reported like one of the heap.
#if defined(__SANITIZE_ADDRESS__)
#define KES_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KES_POOL_ASAN 1
#endif
#endif

#ifdef KES_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define KES_POOL_NO_ASAN __attribute__((no_sanitize_address))
#else
#define KES_POOL_NO_ASAN
#endif

namespace {

constexpr size_t kChunkHeader = alignof(std::max_align_t);

void PoisonBuffer([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef KES_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void UnpoisonBuffer([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef KES_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

// A buffer that is freed while it is free already.
void CheckNotFree([[maybe_unused]] void* p) {
#ifdef KES_POOL_ASAN
  if (__asan_address_is_poisoned(p))
    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                        __builtin_frame_address(0), p, 1, 1);
#endif
}

}  // namespace

CKesFixedAlloc::CKesFixedAlloc(UINT nAllocSize, UINT nBlockSize)
    : m_nAllocSize(nAllocSize < sizeof(CNode) ? sizeof(CNode) : nAllocSize),
      m_nBlockSize(nBlockSize == 0 ? 1 : nBlockSize),
      m_pNodeFree(nullptr),
      m_pChunks(nullptr),
      m_nChunks(0),
      m_nInUse(0) {
  m_nAllocSize = (m_nAllocSize + alignof(CNode) - 1) / alignof(CNode) * alignof(CNode);
  InitializeCriticalSection(&m_cs);
}

CKesFixedAlloc::~CKesFixedAlloc() {
  for (CChunk* pChunk = m_pChunks; pChunk;) {
    CChunk* pNext = pChunk->pNext;
    UnpoisonBuffer(reinterpret_cast<BYTE*>(pChunk) + kChunkHeader,
                   static_cast<size_t>(m_nAllocSize) * m_nBlockSize);
    ::operator delete(pChunk);
    pChunk = pNext;
  }
  DeleteCriticalSection(&m_cs);
}

KES_POOL_NO_ASAN void* CKesFixedAlloc::Alloc() {
  EnterCriticalSection(&m_cs);
  while (!m_pNodeFree) {
    // A new chunk, allocated outside the lock: a failing allocation throws with the pool free
    // for other threads. Its buffers go on the free list so that the first one is used first.
    LeaveCriticalSection(&m_cs);
    const size_t nBytes = static_cast<size_t>(m_nAllocSize) * m_nBlockSize;
    CChunk* pChunk = static_cast<CChunk*>(::operator new(kChunkHeader + nBytes));
    EnterCriticalSection(&m_cs);
    pChunk->pNext = m_pChunks;
    m_pChunks = pChunk;
    ++m_nChunks;
    BYTE* pFirst = reinterpret_cast<BYTE*>(pChunk) + kChunkHeader;
    for (UINT i = m_nBlockSize; i-- > 0;) {
      CNode* pNode = reinterpret_cast<CNode*>(pFirst + static_cast<size_t>(i) * m_nAllocSize);
      pNode->pNext = m_pNodeFree;
      m_pNodeFree = pNode;
    }
    PoisonBuffer(pFirst, nBytes);
  }
  CNode* pNode = m_pNodeFree;
  m_pNodeFree = pNode->pNext;
  ++m_nInUse;
  UnpoisonBuffer(pNode, m_nAllocSize);
  LeaveCriticalSection(&m_cs);
  return pNode;
}

KES_POOL_NO_ASAN void CKesFixedAlloc::Free(void* p) {
  if (!p) return;
  CheckNotFree(p);
  EnterCriticalSection(&m_cs);
  CNode* pNode = static_cast<CNode*>(p);
  pNode->pNext = m_pNodeFree;
  m_pNodeFree = pNode;
  --m_nInUse;
  PoisonBuffer(pNode, m_nAllocSize);
  LeaveCriticalSection(&m_cs);
}

int CKesFixedAlloc::GetChunkCount() const {
  EnterCriticalSection(&m_cs);
  const int nChunks = m_nChunks;
  LeaveCriticalSection(&m_cs);
  return nChunks;
}

int CKesFixedAlloc::GetInUseCount() const {
  EnterCriticalSection(&m_cs);
  const int nInUse = m_nInUse;
  LeaveCriticalSection(&m_cs);
  return nInUse;
}

KES_POOL_NO_ASAN BOOL CKesFixedAlloc::HoldsBytes(const void* pBytes, size_t nBytes) const {
  if (nBytes == 0) return FALSE;
  const BYTE* pNeedle = static_cast<const BYTE*>(pBytes);
  const size_t nChunkBytes = static_cast<size_t>(m_nAllocSize) * m_nBlockSize;
  BOOL bFound = FALSE;
  EnterCriticalSection(&m_cs);
  for (const CChunk* pChunk = m_pChunks; pChunk && !bFound; pChunk = pChunk->pNext) {
    const BYTE* p = reinterpret_cast<const BYTE*>(pChunk) + kChunkHeader;
    for (size_t i = 0; i + nBytes <= nChunkBytes && !bFound; ++i) {
      size_t j = 0;
      while (j < nBytes && p[i + j] == pNeedle[j]) ++j;
      bFound = j == nBytes;
    }
  }
  LeaveCriticalSection(&m_cs);
  return bFound;
}

BOOL KesStringPoolsHoldBytes(const void* pBytes, size_t nBytes) {
  for (const int nCapacity : {64, 128, 256, 512}) {
    if (KesGetStringPool(nCapacity)->HoldsBytes(pBytes, nBytes)) return TRUE;
  }
  return FALSE;
}

CKesFixedAlloc* KesGetStringPool(int nCapacity) {
  // Built on first use and never destroyed: strings in static objects may outlive any order
  // of destruction.
  struct CStringPools {
    CKesFixedAlloc* pPool[4];
  };
  static const CStringPools s_pools = [] {
    alignas(CKesFixedAlloc) static BYTE s_storage[4][sizeof(CKesFixedAlloc)];
    CStringPools pools;
    for (int i = 0; i < 4; ++i)
      pools.pPool[i] = new (s_storage[i]) CKesFixedAlloc(sizeof(CStringData) + (64u << i) + 1, 64);
    return pools;
  }();
  switch (nCapacity) {
    case 64:
      return s_pools.pPool[0];
    case 128:
      return s_pools.pPool[1];
    case 256:
      return s_pools.pPool[2];
    case 512:
      return s_pools.pPool[3];
    default:
      return nullptr;
  }
}
