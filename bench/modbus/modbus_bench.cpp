// Round trips per second of modbus_read_holding_registers over loopback TCP
// against an epoll slave, next to a minimal raw-socket client (one send, one
// receive per request) in the same run. Two reference clients run the library
// core on plain socket operations instead of the TCP backend's receive: one
// looking for a part before waiting for it (select), one waiting before every
// read, as the three-part receive does in its plainest form.
//
//   modbus_bench [--seconds S] [--rounds R] [--pin]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/modbus_slave.h"
#include "modbus/modbus.h"
#include "modbus/modbus_core.h"
#include "modbus/modbus_tcp.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double rps = 0;
    std::vector<double> latencies_us;
};

// Calls one round trip repeatedly for the given time; false from it aborts.
Run measure(double seconds, const std::function<bool()> &round_trip) {
    Run run;
    run.latencies_us.reserve(200000);
    auto start = Clock::now();
    auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        auto t0 = Clock::now();
        if (!round_trip()) {
            std::fprintf(stderr, "round trip failed: %s\n", modbus_error_text(errno));
            std::exit(1);
        }
        now = Clock::now();
        run.latencies_us.push_back(std::chrono::duration<double, std::micro>(now - t0).count());
    }
    run.rps = static_cast<double>(run.latencies_us.size()) /
              std::chrono::duration<double>(now - start).count();
    return run;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

// The minimal client: one send, one receive (more only if the answer is split).
class RawClient {
  public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) std::exit(1);
    }
    ~RawClient() { close(fd_); }
    bool read_registers(int quantity) {
        std::uint8_t req[12] = {0, 0, 0, 0, 0, 6, 1, 3, 0, 0, 0, 0};
        ++tid_;
        req[0] = static_cast<std::uint8_t>(tid_ >> 8);
        req[1] = static_cast<std::uint8_t>(tid_);
        req[11] = static_cast<std::uint8_t>(quantity);
        if (send(fd_, req, sizeof req, MSG_NOSIGNAL) != 12) return false;
        std::uint8_t rsp[260];
        std::size_t want = 9 + 2 * static_cast<std::size_t>(quantity), got = 0;
        while (got < want) {
            ssize_t n = recv(fd_, rsp + got, want - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return rsp[0] == req[0] && rsp[1] == req[1] && rsp[7] == 3;
    }

  private:
    int fd_;
    std::uint16_t tid_ = 0;
};

// Reference receives: select to wait, one receive per part of a response.
int plain_wait(modbus_ctx *ctx, fd_set *rset, timeval *tv) {
    int rc;
    while ((rc = select(ctx->descriptor + 1, rset, nullptr, nullptr, tv)) == -1 && errno == EINTR) {
    }
    if (rc == 0) errno = ETIMEDOUT;
    return rc > 0 ? rc : -1;
}
ssize_t plain_recv(modbus_ctx *ctx, std::uint8_t *buf, int count) {
    return recv(ctx->descriptor, buf, static_cast<std::size_t>(count), MSG_DONTWAIT);
}

bool g_waited = false;
int wait_and_flag(modbus_ctx *ctx, fd_set *rset, timeval *tv, int) {
    g_waited = true;
    return plain_wait(ctx, rset, tv);
}
ssize_t recv_after_wait(modbus_ctx *ctx, std::uint8_t *buf, int count) {
    if (!g_waited) {
        errno = EAGAIN;
        return -1;
    }
    g_waited = false;
    return plain_recv(ctx, buf, count);
}

const modbus_backend kReadFirst = [] {
    modbus_backend be = modbus_tcp_backend;
    be.wait_readable = [](modbus_ctx *ctx, fd_set *rset, timeval *tv, int) {
        return plain_wait(ctx, rset, tv);
    };
    be.recv_bytes = plain_recv;
    return be;
}();
const modbus_backend kWaitEvery = [] {
    modbus_backend be = modbus_tcp_backend;
    be.wait_readable = wait_and_flag;
    be.recv_bytes = recv_after_wait;
    return be;
}();

struct CtxFree {
    void operator()(modbus_ctx *ctx) const {
        modbus_ctx_close(ctx);
        modbus_ctx_free(ctx);
    }
};

std::unique_ptr<modbus_ctx, CtxFree> library_client(int port, const modbus_backend *be) {
    std::string service = std::to_string(port);
    std::unique_ptr<modbus_ctx, CtxFree> ctx(modbus_ctx_new_tcp("127.0.0.1", service.c_str()));
    if (!ctx || modbus_ctx_connect(ctx.get()) != 0) std::exit(1);
    modbus_ctx_set_slave(ctx.get(), 1);
    if (be) ctx->backend = be;
    return ctx;
}

// Nanoseconds the checks of one good answer take (the TCP frame check, then
// transaction, unit, function and quantity against the request): what every
// response pays on top of its round trip.
double check_ns_per_response() {
    std::unique_ptr<modbus_ctx, void (*)(modbus_ctx *)> ctx(modbus_ctx_new_tcp("127.0.0.1", "1"),
                                                            modbus_ctx_free);
    modbus_ctx_set_slave(ctx.get(), 1);
    std::uint8_t req[MODBUS_MAX_FRAME_LENGTH];
    const int req_length = ctx->backend->build_request_basis(ctx.get(), 3, 0, 2, req);
    ctx->backend->finish_frame(req, req_length);
    std::uint8_t rsp[MODBUS_MAX_FRAME_LENGTH] = {req[0], req[1], 0, 0, 0, 7, 1, 3, 4, 0x12, 0x34};
    constexpr int kCalls = 2000000;
    int sum = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        const int length = ctx->backend->check_frame(ctx.get(), rsp, 13);
        sum += modbus_check_response(ctx.get(), req, rsp, length);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    if (sum != 2 * kCalls) std::exit(1);
    return ns / kCalls;
}

struct Mode {
    const char *name;
    std::vector<double> rps;
    std::vector<double> latencies;
};

}  // namespace

int main(int argc, char **argv) {
    double seconds = 0.5;
    int rounds = 10;
    bool pin = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pin") == 0) pin = true;
        if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (pin) {
        // Client on processor 0, slave on processor 1: the two sides of a
        // round trip never queue behind each other.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    bench::modbus_slave slave({.cpu = pin ? 1 : -1});
    std::printf("Modbus TCP round trips on 127.0.0.1, epoll slave; %d rounds x %.1f s per client\n",
                rounds, seconds);
    std::printf("%-9s %-28s %10s %9s %9s %8s\n", "registers", "client", "req/s", "p50 us", "p99 us",
                "vs raw");
    std::printf(
        "(req/s and vs raw: medians over the rounds; vs raw from each round's own raw run)\n");
    for (int quantity : {1, 125}) {
        constexpr int kModes = 4;
        Mode modes[kModes] = {{"raw socket", {}, {}},
                              {"library", {}, {}},
                              {"library, select, look first", {}, {}},
                              {"library, select every read", {}, {}}};
        std::vector<double> ratios[kModes];
        RawClient raw(slave.port());
        auto lib = library_client(slave.port(), nullptr);
        auto read_first = library_client(slave.port(), &kReadFirst);
        auto waiting = library_client(slave.port(), &kWaitEvery);
        std::vector<std::uint16_t> regs(125);
        auto lib_call = [&](modbus_ctx *ctx) {
            return [&, ctx] {
                return modbus_read_holding_registers(ctx, 0, quantity, regs.data()) == quantity &&
                       regs[static_cast<std::size_t>(quantity - 1)] == quantity - 1;
            };
        };
        const std::function<bool()> calls[kModes] = {
            [&] { return raw.read_registers(quantity); }, lib_call(lib.get()),
            lib_call(read_first.get()), lib_call(waiting.get())};
        for (const auto &call : calls) measure(0.1, call);  // warm up
        // Short rounds, the clients taking turns: a burst of load from
        // elsewhere on the machine hits every client alike.
        for (int r = 0; r < rounds; ++r) {
            Run runs[kModes];
            for (int m = 0; m < kModes; ++m) runs[m] = measure(seconds, calls[m]);
            for (int m = 0; m < kModes; ++m) {
                modes[m].rps.push_back(runs[m].rps);
                modes[m].latencies.insert(modes[m].latencies.end(), runs[m].latencies_us.begin(),
                                          runs[m].latencies_us.end());
                ratios[m].push_back(runs[m].rps / runs[0].rps);
            }
        }
        for (int m = 0; m < kModes; ++m) {
            std::printf("%-9d %-28s %10.0f %9.1f %9.1f %8.2f\n", quantity, modes[m].name,
                        median(modes[m].rps), percentile(modes[m].latencies, 0.5),
                        percentile(modes[m].latencies, 0.99), median(ratios[m]));
        }
    }
    const double checks = check_ns_per_response();
    std::printf("answer checks: %.1f ns per response\n", checks);
    return 0;
}
