// Overwriting memory that held a secret (typed text, a block before encryption) before it is
// freed or reused; the compiler may not drop these stores.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>

inline void KesWipe(void* p, size_t nBytes) {
  if (nBytes == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  memset(p, 0, nBytes);
  // The zeros count as read, so the stores stay even right before a free.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (nBytes-- > 0) *q++ = 0;
#endif
}

// An allocator whose memory is wiped before it goes back to the heap: for containers that hold
// secrets and may grow.
template <class T>
struct CKesWipingAllocator {
  using value_type = T;
  CKesWipingAllocator() = default;
  template <class U>
  CKesWipingAllocator(const CKesWipingAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) {
    KesWipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const CKesWipingAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const CKesWipingAllocator<U>&) const { return false; }
};
