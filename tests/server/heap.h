#ifndef RALLOX_TESTS_SERVER_HEAP_H
#define RALLOX_TESTS_SERVER_HEAP_H

#include <cstddef>

// Every heap allocation of a test program that links heap.cpp (malloc,
// calloc, realloc, and operator new through them) passes through it, so
// that a test can count them and make one fail. Only for builds without the
// sanitizers, whose own allocator this would bypass.

// While heap_counting is set, every allocation adds one to heap_allocations,
// and the one numbered heap_fail_at (counted from 0) gives null.
extern bool heap_counting;
extern long heap_allocations;
extern long heap_fail_at;  // -1: none fails
// The largest single allocation asked for while heap_counting was set, in
// bytes (set it to 0 to start).
extern size_t heap_largest;

#endif
