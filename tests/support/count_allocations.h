// Counts the allocations a thread makes while it asks for them, to show that
// a call allocates nothing. The test executable that includes this header in
// one of its files has its malloc, calloc and realloc counted; under the
// sanitizers, which bring their own allocator, counting is not available.
#pragma once

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VORN_COUNTS_ALLOCATIONS 1
#include <cstddef>

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace vorn::test {
inline thread_local bool tCounting = false;
inline thread_local int tAllocations = 0;

// The number of allocations `f` made on this thread.
template <class F>
int allocationsDuring(F &&f) {
  tAllocations = 0;
  tCounting = true;
  f();
  tCounting = false;
  return tAllocations;
}
}  // namespace vorn::test

extern "C" void *malloc(size_t n) {
  if (vorn::test::tCounting) ++vorn::test::tAllocations;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  if (vorn::test::tCounting) ++vorn::test::tAllocations;
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
  if (vorn::test::tCounting) ++vorn::test::tAllocations;
  return __libc_realloc(p, n);
}
#endif
