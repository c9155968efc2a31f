// The Modbus TCP slave every benchmark talks to: one epoll loop on 127.0.0.1
// answering function codes 1 and 2 (coil i is i % 2), 3 and 4 (register i
// holds i, or with noise a noisy analogue value), 6 and 16 (echoed); anything else gets
// exception 1. It counts the requests it answered. Started by the constructor, stopped by the
// destructor; port() and requests() may be read from any thread.
//
// Two ways to run it:
// - a thread of this process (the default), optionally pinned to a
//   processor, and optionally telling an observer of every read and write
//   with its arrival time (called on the slave's thread);
// - a child process of its own, so that the slave's CPU time and memory are
//   not charged to the program measured; the request count then lives in
//   memory shared with the child, and no observer is called.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace bench {

using bench_clock = std::chrono::steady_clock;

// Told of requests as they arrive, on the slave's thread; must not block.
class slave_observer {
  public:
    virtual ~slave_observer() = default;
    // A read of holding or input registers that was answered.
    virtual void on_read(bench_clock::time_point arrived) = 0;
    // A write of one register (6) or several (16): the first one's value.
    virtual void on_write(std::uint16_t address, std::uint16_t value,
                          bench_clock::time_point arrived) = 0;
};

struct slave_options {
    int cpu = -1;                        // >= 0 pins the serving thread there
    bool own_process = false;            // serve from a forked child
    slave_observer *observer = nullptr;  // not owned; threads only
    // Above 0: every register read answers 10000 plus a random whole number
    // from -noise to +noise (uniform, a fixed seed), a noisy analogue value.
    std::uint16_t noise = 0;
};

class modbus_slave {
  public:
    explicit modbus_slave(slave_options options = {});
    ~modbus_slave();
    modbus_slave(const modbus_slave &) = delete;
    modbus_slave &operator=(const modbus_slave &) = delete;

    int port() const { return port_; }
    std::uint64_t requests() const { return count_->load(std::memory_order_relaxed); }

  private:
    int listen_fd_ = -1;
    int stop_fd_ = -1;  // eventfd that ends the thread's loop
    int port_ = 0;
    pid_t pid_ = -1;
    std::atomic<std::uint64_t> *count_ = nullptr;  // mapped shared, so a child can count
    std::thread thread_;
};

}  // namespace bench
