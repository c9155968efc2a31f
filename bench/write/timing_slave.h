// The write benchmark's view of the shared slave: it notes when each request
// arrived. Writes are handed to the benchmark with their arrival time; reads
// are counted, with the time of the first and the last, so that the daemon's
// read rate can be worked out. Started by the constructor, stopped by the
// destructor; the methods may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "bench/common/modbus_slave.h"

namespace bench {

struct register_write {
    std::uint16_t address;
    std::uint16_t value;  // the first register written
    bench_clock::time_point arrived;
};

struct read_stats {
    std::uint64_t count = 0;
    bench_clock::time_point first{};
    bench_clock::time_point last{};
};

class timing_slave : private slave_observer {
  public:
    timing_slave() = default;
    timing_slave(const timing_slave &) = delete;
    timing_slave &operator=(const timing_slave &) = delete;

    int port() const { return slave_.port(); }

    // The oldest write not taken yet, waiting up to timeout for one.
    std::optional<register_write> next_write(std::chrono::milliseconds timeout);
    // Reads answered so far; reset_reads starts counting afresh.
    read_stats reads();
    void reset_reads();

  private:
    void on_read(bench_clock::time_point arrived) override;
    void on_write(std::uint16_t address, std::uint16_t value,
                  bench_clock::time_point arrived) override;

    std::mutex mutex_;
    std::condition_variable written_;
    std::deque<register_write> writes_;
    read_stats reads_;
    // Last, so that its thread is stopped before the state it reports to goes.
    modbus_slave slave_{{.observer = this}};
};

}  // namespace bench
