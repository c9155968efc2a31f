// A fast Modbus TCP slave for benchmarks: one epoll thread on 127.0.0.1,
// answering function 3 (register i holds its address) and function 6 (echo).
// Anything else gets exception 1. Started by the constructor, stopped and
// joined by the destructor.
#pragma once

#include <atomic>
#include <thread>

namespace bench {

class EpollSlave {
  public:
    // cpu >= 0 pins the slave's thread to that processor.
    explicit EpollSlave(int cpu = -1);
    ~EpollSlave();
    int port() const { return port_; }

  private:
    void loop();
    int listen_fd_ = -1;
    int epoll_fd_ = -1;
    int stop_fd_ = -1;  // eventfd that ends the loop
    int port_ = 0;
    std::thread thread_;
};

}  // namespace bench
