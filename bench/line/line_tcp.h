// Modbus TCP on 127.0.0.1 behind a given round trip: each answer leaves one
// round trip after its request arrived (a late unit: late_ms after it), and
// the requests of one connection are answered in their order, as a serial
// gateway would. A silent unit, or one nobody serves, gets no answer.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bench/line/line_loop.h"
#include "bench/line/line_units.h"

namespace bench::line {

struct tcp_options {
    int port = 0;  // 0: any free port
    nanos round_trip = 0;
};

class tcp_gateway final : public transport {
  public:
    tcp_gateway(const tcp_options &options, line_units &units, event_loop &loop);
    ~tcp_gateway() override;

    int port() const { return port_; }

    void readable(int fd, nanos now) override;
    void timer(nanos now) override;
    std::string stats(nanos now) override;
    void reset(nanos now) override;

  private:
    struct answer_due {
        nanos due;
        std::vector<std::uint8_t> bytes;
    };
    struct connection {
        std::vector<std::uint8_t> rx;
        std::deque<answer_due> tx;
        nanos last_due = 0;
    };
    void accept_one();
    void drop(int fd);
    void take_frames(connection &c, nanos now);
    void rearm();

    tcp_options options_;
    line_units &units_;
    event_loop &loop_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::map<int, connection> conns_;

    nanos since_ = 0;
    std::uint64_t requests_ = 0, answers_ = 0, connections_ = 0;
    std::uint64_t bytes_in_ = 0, bytes_out_ = 0, discarded_ = 0;
    nanos max_lateness_ = 0;
};

}  // namespace bench::line
