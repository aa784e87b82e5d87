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
size_t heap_largest = 0;

namespace {

bool refuse(size_t bytes) {
  if (!heap_counting) return false;
  if (bytes > heap_largest) heap_largest = bytes;
  return heap_allocations++ == heap_fail_at;
}

}  // namespace

extern "C" void* malloc(size_t n) { return refuse(n) ? nullptr : __libc_malloc(n); }
extern "C" void* calloc(size_t n, size_t size) {
  // n * size as asked, saturated: a product that overflows is the largest.
  const size_t bytes =
      size != 0 && n > static_cast<size_t>(-1) / size ? static_cast<size_t>(-1) : n * size;
  return refuse(bytes) ? nullptr : __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) { return refuse(n) ? nullptr : __libc_realloc(p, n); }
