// What each device has done since start, for the status messages: counters
// of reads and writes and the latest failure, kept by the engine's threads
// and read by a publisher on another thread.
//
// Written with relaxed atomic stores by the poll thread (reads, connection
// attempts) and the write thread (writes), so keeping them costs a read a few
// nanoseconds and no lock. A reader sees each field on its own; the fields of
// one device may be a read apart, which a status message can afford.
#pragma once

#include <atomic>
#include <cstdint>

struct mbdevice_stats {
    std::atomic<std::uint64_t> reads_ok{0};
    std::atomic<std::uint64_t> reads_failed{0};  // exceptions included
    std::atomic<std::uint64_t> writes_ok{0};
    std::atomic<std::uint64_t> writes_failed{0};
    // The errno value of the latest failed read, write or connection attempt
    // (a Modbus exception is MB_ERROR_BASE + its code); 0 once a later read or
    // write was answered.
    std::atomic<std::int32_t> last_error{0};
    // Monotonic time of the latest answered read, µs; 0: none yet.
    std::atomic<std::int64_t> last_ok_us{0};
    // The units of the device that are silent now (engine/unit_watch.h), one
    // bit per unit address 0 to 255.
    std::atomic<std::uint64_t> silent_units[4] = {0, 0, 0, 0};
};

// A unit of the device fell silent (on) or answers again. The thread that
// polls the device.
inline void mbdevice_stats_unit_silent(mbdevice_stats &s, std::uint32_t unit, bool on) noexcept {
    if (unit > 255) return;
    const std::uint64_t bit = std::uint64_t{1} << (unit % 64);
    if (on)
        s.silent_units[unit / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        s.silent_units[unit / 64].fetch_and(~bit, std::memory_order_relaxed);
}

// An answered read at monotonic time now_us. Poll thread.
inline void mbdevice_stats_read_ok(mbdevice_stats &s, std::int64_t now_us) noexcept {
    s.reads_ok.fetch_add(1, std::memory_order_relaxed);
    s.last_ok_us.store(now_us, std::memory_order_relaxed);
    s.last_error.store(0, std::memory_order_relaxed);
}

// A read that failed with err. Poll thread.
inline void mbdevice_stats_read_failed(mbdevice_stats &s, int err) noexcept {
    s.reads_failed.fetch_add(1, std::memory_order_relaxed);
    s.last_error.store(err, std::memory_order_relaxed);
}

// A write's outcome: err 0 when the device took it. Write thread.
inline void mbdevice_stats_write(mbdevice_stats &s, int err) noexcept {
    if (err == 0) {
        s.writes_ok.fetch_add(1, std::memory_order_relaxed);
    } else {
        s.writes_failed.fetch_add(1, std::memory_order_relaxed);
    }
    s.last_error.store(err, std::memory_order_relaxed);
}
