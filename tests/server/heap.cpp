/*
 * Takes the place of the program's malloc, calloc and realloc and passes each call on to glibc's
 * allocator, unless refuse() picks it to fail.
 */
#include "tests/server/heap.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

bool heap_counting = false;
long heap_allocations = 0;
long heap_fail_at = -1;

namespace {

bool refuse() {
  if (!heap_counting) return false;
  // The count before the increment is compared, so 0 fails the first call.
  return heap_allocations++ == heap_fail_at;
}

}  // namespace

extern "C" void* malloc(size_t n) { return refuse() ? nullptr : __libc_malloc(n); }
extern "C" void* calloc(size_t n, size_t size) {
  return refuse() ? nullptr : __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) { return refuse() ? nullptr : __libc_realloc(p, n); }
