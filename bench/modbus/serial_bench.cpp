// What discarding the input before every serial request costs: the discard
// alone (tcflush of the input, next to a non-blocking read of an empty port),
// and RTU round trips over a pseudo-terminal whose other side answers at
// once, with the library's RTU table and with the same table without the
// discard, in alternating rounds of the same run. A pseudo-terminal has no
// line speed, so the round trips show the cost of the system calls alone; on
// a real line at 9600 baud a read of one register takes about 16 ms.
//
//   serial_bench [--seconds S] [--rounds R]
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modbus/modbus.h"
#include "modbus/modbus_frame.h"
#include "modbus/modbus_serial.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Nanoseconds per call of op, over the given time.
double ns_per_call(double seconds, const std::function<void()> &op) {
    std::uint64_t n = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 64; ++i) op();
        n += 64;
        now = Clock::now();
    }
    return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(n);
}

// The other side of the pseudo-terminal: answers every 8-byte read request of
// one register with its 7-byte answer.
class Responder {
  public:
    explicit Responder(int master) : master_(master), thread_([this] { run(); }) {}
    ~Responder() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        std::uint8_t req[8];
        std::size_t have = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(master_, req + have, sizeof req - have);
            if (n <= 0) continue;
            have += static_cast<std::size_t>(n);
            if (have < sizeof req) continue;
            have = 0;
            std::uint8_t rsp[7] = {req[0], 3, 2, 0x12, 0x34};
            const std::uint16_t crc = dravink::modbus_crc16({rsp, 5});
            rsp[5] = static_cast<std::uint8_t>(crc & 0xFF);
            rsp[6] = static_cast<std::uint8_t>(crc >> 8);
            if (write(master_, rsp, sizeof rsp) != sizeof rsp) return;
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The RTU table without the discard before each request.
ssize_t send_without_discard(modbus_ctx *ctx, const std::uint8_t *frame, int length) {
    return write(ctx->descriptor, frame, static_cast<std::size_t>(length));
}
const modbus_backend kRtuNoDiscard = [] {
    modbus_backend be = modbus_rtu_backend;
    be.send_frame = send_without_discard;
    return be;
}();

}  // namespace

int main(int argc, char **argv) {
    double seconds = 0.5;
    int rounds = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    char name[64] = {};
    ptsname_r(master, name, sizeof name);

    modbus_ctx *ctx = modbus_ctx_new_rtu(name, 115200, 'N', 8, 1);
    if (!ctx || modbus_ctx_connect(ctx) != 0 || modbus_ctx_set_slave(ctx, 1) != 0) return 1;

    std::printf("Serial request cost on a pseudo-terminal; %d rounds x %.1f s, medians\n", rounds,
                seconds);
    std::vector<double> flush_ns, read_ns;
    std::uint8_t sink[16];
    for (int r = 0; r < rounds; ++r) {
        flush_ns.push_back(ns_per_call(seconds / 4, [&] { tcflush(ctx->descriptor, TCIFLUSH); }));
        read_ns.push_back(
            ns_per_call(seconds / 4, [&] { (void)!read(ctx->descriptor, sink, sizeof sink); }));
    }
    std::printf("%-44s %10.0f ns\n", "discard: tcflush(TCIFLUSH), empty input", median(flush_ns));
    std::printf("%-44s %10.0f ns\n", "for comparison: non-blocking read, empty", median(read_ns));

    std::vector<double> with_rps, without_rps, ratio;
    {
        Responder responder(master);
        std::uint16_t reg = 0;
        const auto round_trip = [&] {
            if (modbus_read_holding_registers(ctx, 0, 1, &reg) != 1 || reg != 0x1234) {
                std::fprintf(stderr, "round trip failed: %s\n", modbus_error_text(errno));
                std::exit(1);
            }
        };
        ns_per_call(0.1, round_trip);  // warm up
        for (int r = 0; r < rounds; ++r) {
            ctx->backend = &modbus_rtu_backend;
            const double with_ns = ns_per_call(seconds, round_trip);
            ctx->backend = &kRtuNoDiscard;
            const double without_ns = ns_per_call(seconds, round_trip);
            with_rps.push_back(1e9 / with_ns);
            without_rps.push_back(1e9 / without_ns);
            ratio.push_back(without_ns / with_ns);
        }
        ctx->backend = &modbus_rtu_backend;
    }
    const double with_us = 1e6 / median(with_rps);
    const double without_us = 1e6 / median(without_rps);
    std::printf("%-44s %10.0f req/s %8.1f us\n", "RTU round trip, discard before each request",
                median(with_rps), with_us);
    std::printf("%-44s %10.0f req/s %8.1f us\n", "RTU round trip, no discard", median(without_rps),
                without_us);
    std::printf("%-44s %10.3f\n", "with / without (req/s, median of rounds)", median(ratio));
    modbus_ctx_close(ctx);
    modbus_ctx_free(ctx);
    close(master);
    return 0;
}
