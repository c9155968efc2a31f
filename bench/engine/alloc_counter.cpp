// The allocator entry points of this program: each counts a call made on
// the watched thread and forwards to the next definition (the C library's).
// While the originals are being looked up, a small static buffer serves
// the look-up's own allocations.
#include "bench/engine/alloc_counter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

using malloc_fn = void *(*)(std::size_t);
using calloc_fn = void *(*)(std::size_t, std::size_t);
using realloc_fn = void *(*)(void *, std::size_t);
using free_fn = void (*)(void *);

malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;

alignas(16) unsigned char boot_buffer[8192];
std::size_t boot_used = 0;
// Set while dlsym runs, so an allocation dlsym makes itself returns from resolve() at once instead
// of recursing into the look-up.
bool resolving = false;

// Zero means no thread is watched, and count() then adds nothing.
std::atomic<pthread_t> watched{0};
std::atomic<std::uint64_t> counted{0};

void resolve() {
    if (real_malloc || resolving) return;
    resolving = true;
    real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
}

void *boot_alloc(std::size_t n) {
    // Rounds up to a multiple of 16 so that the next block stays aligned: 20 becomes 35 & ~15 =
    // 32.
    n = (n + 15) & ~std::size_t{15};
    if (boot_used + n > sizeof boot_buffer) return nullptr;
    void *p = boot_buffer + boot_used;
    boot_used += n;
    return p;
}

bool from_boot(void *p) {
    return p >= static_cast<void *>(boot_buffer) &&
           p < static_cast<void *>(boot_buffer + sizeof boot_buffer);
}

void count() {
    const pthread_t w = watched.load(std::memory_order_relaxed);
    if (w != 0 && pthread_equal(w, pthread_self())) counted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace bench {

// Clears the count even when t is 0, so read alloc_count() before switching the watch off.
void alloc_watch(pthread_t t) noexcept {
    counted.store(0, std::memory_order_relaxed);
    watched.store(t, std::memory_order_relaxed);
}

std::uint64_t alloc_count() noexcept {
    return counted.load(std::memory_order_relaxed);
}

}  // namespace bench

extern "C" {

void *malloc(std::size_t n) noexcept {
    resolve();
    if (!real_malloc) return boot_alloc(n);
    count();
    return real_malloc(n);
}

void *calloc(std::size_t n, std::size_t size) noexcept {
    resolve();
    // Tests its own pointer because resolve() fills them one by one: real_malloc can already be
    // set while real_calloc is still null.
    if (!real_calloc) {
        void *p = boot_alloc(n * size);
        if (p) std::memset(p, 0, n * size);
        return p;
    }
    count();
    return real_calloc(n, size);
}

void *realloc(void *p, std::size_t n) noexcept {
    resolve();
    count();
    // The C library did not issue a boot block, so its realloc must not see one. Calling
    // real_malloc directly keeps this to one counted call.
    if (from_boot(p)) {
        void *q = real_malloc(n);
        if (q) std::memcpy(q, p, n);
        return q;
    }
    return real_realloc(p, n);
}

void free(void *p) noexcept {
    // Boot blocks are never reclaimed, as boot_used only grows; real_free must not receive them.
    if (!p || from_boot(p)) return;
    resolve();
    real_free(p);
}

}  // extern "C"
