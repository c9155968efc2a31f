// The pause before each reconnection attempt to the broker.
//
// Without mqtt_reconnect_max every pause is the fixed 10 seconds. With it
// (max seconds, 1 to 3600), the pauses after a lost or refused connection
// are 1 s, 2 s, 4 s ... doubling up to max, and each is drawn at random
// within +/- 25 % of that step, so that a fleet of gateways that lost one
// broker at the same moment comes back spread over the window instead of in
// the same second. The steps start again at 1 s after a session that
// lasted: one the broker accepted (CONNACK 0) and that then held for at
// least max seconds. A broker that accepts and drops at once therefore keeps
// the pauses growing; and since a session that counts held as long as the
// longest pause, attempts never come faster than about once per max even
// when every session ends that way.
//
// Owned by the main loop (mqtt/mqtt_loop.cpp) on the main thread; tests
// drive it with a clock and random numbers of their own. Pure state.
#pragma once

#include <cstdint>

namespace dravink {

// The pause without mqtt_reconnect_max.
inline constexpr std::int64_t RECONNECT_FIXED_US = 10000000;
// The first step of the back-off.
inline constexpr std::int64_t RECONNECT_FIRST_US = 1000000;
// How far a pause may lie from its step: a quarter of it either way.
inline constexpr double RECONNECT_JITTER = 0.25;

class reconnect_backoff {
  public:
    // max_s: mqtt_reconnect_max in seconds; 0 (or less) for the fixed pause.
    explicit reconnect_backoff(std::int32_t max_s) noexcept;

    // The broker accepted a session at now_us (monotonic microseconds).
    void session_accepted(std::int64_t now_us) noexcept;

    // The connection failed, was refused or ended at now_us: the pause
    // before the next attempt, in microseconds. unit is a random number in
    // [0, 1): 0 gives the step less 25 %, 0.5 the step itself. Each call
    // moves on to the next step.
    std::int64_t next_wait_us(std::int64_t now_us, double unit) noexcept;

    bool fixed() const noexcept { return max_us_ == 0; }

  private:
    std::int64_t max_us_;
    std::int64_t step_us_ = RECONNECT_FIRST_US;
    // When the current session was accepted; -1 when there is none.
    std::int64_t accepted_us_ = -1;
};

}  // namespace dravink
