/*
 * Two calls move a unit between answering and silent: a time-out starts or lengthens the wait
 * before the next probe, and an answer clears it.
 */
#include "engine/unit_watch.h"

#include <algorithm>

namespace dravink {

bool unit_watch::timed_out(std::int64_t now_us, std::int64_t interval_us) noexcept {
    // A wait of zero would stay zero when doubled.
    interval_us = std::max<std::int64_t>(interval_us, 1);
    const bool fell = !silent_;
    if (fell) {
        silent_ = true;
        silent_since_us_ = now_us;
        probe_wait_us_ = interval_us;
    } else {
        // Never more often than the entries' own interval asks.
        const std::int64_t most = std::max(UNIT_PROBE_MAX_US, interval_us);
        // With an interval of 1 s the waits run 1, 2, 4, 8, then 10 s.
        probe_wait_us_ = std::min(2 * probe_wait_us_, most);
    }
    next_probe_us_ = now_us + probe_wait_us_;
    return fell;
}

bool unit_watch::answered(std::int64_t *since_us) noexcept {
    if (!silent_) return false;
    if (since_us) *since_us = silent_since_us_;
    silent_ = false;
    probe_wait_us_ = 0;
    next_probe_us_ = 0;
    return true;
}

}  // namespace dravink
