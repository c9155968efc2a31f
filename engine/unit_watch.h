// Silent units: a unit that lets a request time out costs its own time only.
// Its entries wait while the other units of its connection or line are read;
// one request at a time asks whether it is back, its poll interval after the
// time-out first, then twice as long after each further one, up to ten
// seconds (or its poll interval, when that is longer), so that a unit that
// returns is read again within the time a lost connection takes to come
// back. The waits run from the end of the time-out: the line is free for
// the other units between two probes whatever the time-out.
//
// Pure policy on times the caller gives (monotonic µs). One record per unit
// of a device, kept by the thread that polls the device.
#pragma once

#include <cstdint>

namespace dravink {

// The longest wait between two probes of a silent unit.
inline constexpr std::int64_t UNIT_PROBE_MAX_US = 10000000;

class unit_watch {
  public:
    explicit unit_watch(std::uint32_t unit = 0) noexcept : unit_(unit) {}

    std::uint32_t unit() const noexcept { return unit_; }
    bool silent() const noexcept { return silent_; }
    // When the next request may go to a silent unit.
    std::int64_t next_probe_us() const noexcept { return next_probe_us_; }
    std::int64_t probe_wait_us() const noexcept { return probe_wait_us_; }
    // Whether a request may go to the unit at now_us.
    bool may_read(std::int64_t now_us) const noexcept {
        return !silent_ || now_us >= next_probe_us_;
    }

    // A request for entries read every interval_us timed out at now_us.
    // Returns true when the unit fell silent by it.
    bool timed_out(std::int64_t now_us, std::int64_t interval_us) noexcept;
    // The unit answered (data or a Modbus exception). Returns true when it
    // had been silent; since_us then tells since when.
    bool answered(std::int64_t *since_us = nullptr) noexcept;

  private:
    std::uint32_t unit_;
    bool silent_ = false;
    std::int64_t silent_since_us_ = 0;
    std::int64_t probe_wait_us_ = 0;
    std::int64_t next_probe_us_ = 0;
};

}  // namespace dravink
