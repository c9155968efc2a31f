/*
 * Passes request arrivals from the slave's callbacks to the benchmark: writes go through a queue,
 * reads into running statistics, both under one mutex.
 */
#include "bench/write/timing_slave.h"

namespace bench {

std::optional<register_write> timing_slave::next_write(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A write already queued returns at once; a spurious wakeup goes back to waiting.
    if (!written_.wait_for(lock, timeout, [this] { return !writes_.empty(); })) return std::nullopt;
    register_write w = writes_.front();
    writes_.pop_front();
    return w;
}

read_stats timing_slave::reads() {
    std::lock_guard lock(mutex_);
    return reads_;
}

void timing_slave::reset_reads() {
    std::lock_guard lock(mutex_);
    reads_ = {};
}

void timing_slave::on_read(bench_clock::time_point arrived) {
    std::lock_guard lock(mutex_);
    // The old count is tested, so first is set again after a reset.
    if (reads_.count++ == 0) reads_.first = arrived;
    reads_.last = arrived;
}

void timing_slave::on_write(std::uint16_t address, std::uint16_t value,
                            bench_clock::time_point arrived) {
    {
        std::lock_guard lock(mutex_);
        writes_.push_back({address, value, arrived});
    }
    written_.notify_one();
}

}  // namespace bench
