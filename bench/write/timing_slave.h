// A Modbus TCP slave for the write benchmark: one epoll thread on 127.0.0.1
// that answers reads (function codes 3 and 4: register i holds i) and writes
// (6 and 16), and notes when each request arrived. Writes are handed to the
// benchmark with their arrival time; reads are counted, with the time of
// the first and the last, so that the daemon's read rate can be worked out.
// Started by the constructor, stopped and joined by the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace bench {

using bench_clock = std::chrono::steady_clock;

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

class timing_slave {
  public:
    timing_slave();
    ~timing_slave();
    timing_slave(const timing_slave &) = delete;
    timing_slave &operator=(const timing_slave &) = delete;

    int port() const { return port_; }

    // The oldest write not taken yet, waiting up to timeout for one.
    std::optional<register_write> next_write(std::chrono::milliseconds timeout);
    // Reads answered so far; reset_reads starts counting afresh.
    read_stats reads();
    void reset_reads();

  private:
    void loop();
    void serve(int fd, std::deque<std::uint8_t> &in);

    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    int stop_fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable written_;
    std::deque<register_write> writes_;
    read_stats reads_;
    std::thread thread_;
};

}  // namespace bench
