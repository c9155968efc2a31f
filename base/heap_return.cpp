#include "base/heap_return.h"

#include <malloc.h>

namespace dravink {

namespace {

void trim_all() noexcept {
    ::malloc_trim(0);
}

heap_return_policy daemon_policy(heap_free_bytes, trim_all);  // main thread only

}  // namespace

bool heap_return_policy::tick(std::int64_t now_us) noexcept {
    if (now_us < next_look_us_) return false;
    next_look_us_ = now_us + HEAP_RETURN_PERIOD_US;
    const std::size_t free = free_bytes_();
    if (!seen_ || free < low_) {
        low_ = free;
        seen_ = true;
    }
    if (free - low_ < HEAP_RETURN_MIN_FREE) return false;
    give_back_();
    // What was given back still counts as free: the next outage is measured
    // from here.
    low_ = free_bytes_();
    return true;
}

std::size_t heap_free_bytes() noexcept {
    // Free chunks of every arena, their top chunks included.
    return ::mallinfo2().fordblks;
}

bool heap_return_tick(std::int64_t now_us) noexcept {
    return daemon_policy.tick(now_us);
}

}  // namespace dravink
