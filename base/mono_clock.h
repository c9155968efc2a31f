// The monotonic clock. Schedules (when an entry is due, when a device may be
// connected again, when the group check runs) use it rather than the wall
// clock, so that a router whose wall clock is set back (by NTP or the cellular
// network after boot) does not stop polling until the clock has caught up.
// The poll time that goes into messages is the wall clock.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace dravink {

// Monotonic time in microseconds.
inline std::int64_t mono_now_us() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Monotonic time in whole seconds.
inline std::int64_t mono_now_s() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec);
}

inline timeval to_timeval_us(std::int64_t us) noexcept {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

}  // namespace dravink
