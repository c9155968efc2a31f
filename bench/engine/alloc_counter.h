// Counts the heap allocations (malloc, calloc, realloc, and through them
// operator new) that one chosen thread makes. The benchmark program that
// links alloc_counter.cpp replaces the C library's allocator entry points
// with counting ones that forward to the originals.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace bench {

// Counts allocations of thread t from now on (replacing an earlier choice).
void alloc_watch(pthread_t t) noexcept;
// Allocations of the watched thread so far.
std::uint64_t alloc_count() noexcept;

}  // namespace bench
