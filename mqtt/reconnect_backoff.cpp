/*
 * Keeps the next step and the time of the last accepted session; next_wait_us uses up both, so
 * call it once per pause.
 */
#include "mqtt/reconnect_backoff.h"

#include <algorithm>
#include <cmath>

namespace dravink {

reconnect_backoff::reconnect_backoff(std::int32_t max_s) noexcept
    : max_us_(max_s > 0 ? std::int64_t{max_s} * 1000000 : 0) {}

void reconnect_backoff::session_accepted(std::int64_t now_us) noexcept {
    accepted_us_ = now_us;
}

std::int64_t reconnect_backoff::next_wait_us(std::int64_t now_us, double unit) noexcept {
    if (fixed()) return RECONNECT_FIXED_US;
    if (accepted_us_ >= 0 && now_us - accepted_us_ >= max_us_) step_us_ = RECONNECT_FIRST_US;
    accepted_us_ = -1;
    // With a maximum of 3 s the steps run 1, 2, 3, 3 s; the doubling to 4 is capped.
    const std::int64_t step = std::min(step_us_, max_us_);
    step_us_ = std::min(step * 2, max_us_);
    const double u = std::clamp(unit, 0.0, 1.0);
    const double factor = 1.0 - RECONNECT_JITTER + 2.0 * RECONNECT_JITTER * u;
    return static_cast<std::int64_t>(std::llround(static_cast<double>(step) * factor));
}

}  // namespace dravink
