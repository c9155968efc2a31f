// A fast Modbus TCP slave for the engine's benchmarks, in a child process of
// its own so that its CPU time and memory are not the engine's: one epoll
// loop on 127.0.0.1 answering function codes 1 to 4 (register i holds i,
// coil i is i % 2) and counting the requests it answered in memory shared
// with the parent. Started by the constructor, ended by the destructor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace bench {

class counting_slave {
public:
    counting_slave();
    ~counting_slave();
    counting_slave(const counting_slave &) = delete;
    counting_slave &operator=(const counting_slave &) = delete;

    int port() const { return port_; }
    std::uint64_t requests() const { return shared_->load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> *shared_ = nullptr;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace bench
