// Write latency: from the MQTT publish of a JSON write request to the moment
// the Modbus slave sees the write, while the daemon polls its other entries
// on the same device. Run by run_write_bench.py, which starts a broker and
// the daemon; this program is the slave and the MQTT sender.
//
//   write_bench --broker-port P [--writes N] [--topic T] [--name NAME]
//
// Prints "SLAVE <port>", waits for "go" on standard input (the daemon is
// started meanwhile), then prints the figures: the latency p50, p99 and
// maximum; one read round trip of the Modbus library against this slave,
// measured before the daemon starts; and the daemon's reads per second while
// the writes were measured.
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/write/timing_slave.h"
#include "modbus/modbus.h"

namespace {

using bench::bench_clock;
using namespace std::chrono_literals;

struct options {
    int broker_port = 0;
    int writes = 1000;
    std::string topic = "bench/write";
    std::string name = "bw";
    std::uint16_t address = 999;  // 0-based register of the written entry
};

double us(bench_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// One-register reads with the Modbus library, on a connection of its own,
// before the daemon starts: the loopback round trip of one read.
std::vector<double> library_round_trips(int port, int count) {
    std::vector<double> t;
    const std::string service = std::to_string(port);
    modbus_ctx *ctx = modbus_ctx_new_tcp("127.0.0.1", service.c_str());
    if (!ctx || modbus_ctx_connect(ctx) != 0) {
        std::fprintf(stderr, "library client cannot connect\n");
        if (ctx) modbus_ctx_free(ctx);
        return t;
    }
    modbus_ctx_set_slave(ctx, 1);
    std::uint16_t reg;
    for (int i = 0; i < count; ++i) {
        const auto t0 = bench_clock::now();
        if (modbus_read_holding_registers(ctx, i % 500, 1, &reg) != 1) break;
        t.push_back(us(bench_clock::now() - t0));
    }
    modbus_ctx_close(ctx);
    modbus_ctx_free(ctx);
    return t;
}

bool publish(mosquitto *m, const options &o, long value) {
    const std::string payload =
        "{\"name\":\"" + o.name + "\",\"value\":" + std::to_string(value) + "}";
    return mosquitto_publish(m, nullptr, o.topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, false) == MOSQ_ERR_SUCCESS;
}

// Publishes probe values until the daemon writes one: it is then subscribed
// and connected to the slave. Probe writes still on their way are dropped.
bool wait_ready(bench::timing_slave &slave, mosquitto *m, const options &o) {
    const auto deadline = bench_clock::now() + 60s;
    while (bench_clock::now() < deadline) {
        if (!publish(m, o, 0)) return false;
        if (slave.next_write(300ms)) {
            while (slave.next_write(500ms)) {
            }
            return true;
        }
    }
    return false;
}

int parse(int argc, char **argv, options &o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *v = argv[i + 1];
        if (key == "--broker-port")
            o.broker_port = std::atoi(v);
        else if (key == "--writes")
            o.writes = std::atoi(v);
        else if (key == "--topic")
            o.topic = v;
        else if (key == "--name")
            o.name = v;
        else if (key == "--address")
            o.address = static_cast<std::uint16_t>(std::atoi(v));
        else
            return -1;
    }
    return o.broker_port > 0 && o.writes > 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (parse(argc, argv, o) != 0) {
        std::fprintf(stderr,
                     "usage: write_bench --broker-port P [--writes N] [--topic T] "
                     "[--name NAME] [--address A]\n");
        return 2;
    }
    bench::timing_slave slave;
    const std::vector<double> rtt = library_round_trips(slave.port(), 2000);
    std::printf("SLAVE %d\n", slave.port());
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") return 1;

    mosquitto_lib_init();
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    if (!m || mosquitto_connect(m, "127.0.0.1", o.broker_port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "cannot connect to the broker\n");
        return 1;
    }
    if (!wait_ready(slave, m, o)) {
        std::fprintf(stderr, "the daemon never wrote a probe value\n");
        return 1;
    }

    std::vector<double> latency;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pause_us(0, 5000);
    slave.reset_reads();
    for (long k = 1; k <= o.writes; ++k) {
        // A random pause, so that requests meet the poll cycle at any phase.
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        const auto t0 = bench_clock::now();
        if (!publish(m, o, k)) break;
        for (;;) {
            const auto w = slave.next_write(5s);
            if (!w) {
                std::fprintf(stderr, "write %ld never arrived\n", k);
                return 1;
            }
            if (w->address == o.address && w->value == static_cast<std::uint16_t>(k)) {
                latency.push_back(us(w->arrived - t0));
                break;
            }
        }
    }
    const bench::read_stats reads = slave.reads();
    const double span_s = reads.count > 1 ? us(reads.last - reads.first) / 1e6 : 0;

    std::printf("writes                       %zu\n", latency.size());
    std::printf("write latency p50            %.3f ms\n", percentile(latency, 0.50) / 1000);
    std::printf("write latency p99            %.3f ms\n", percentile(latency, 0.99) / 1000);
    std::printf("write latency max            %.3f ms\n", percentile(latency, 1.0) / 1000);
    std::printf("read round trip p50          %.1f us\n", percentile(rtt, 0.50));
    std::printf("read round trip p99          %.1f us\n", percentile(rtt, 0.99));
    std::printf("daemon reads during the run  %lu (%.0f per second)\n",
                static_cast<unsigned long>(reads.count),
                span_s > 0 ? static_cast<double>(reads.count) / span_s : 0.0);
    // One read round trip: the Modbus library's, on this slave, over loopback.
    const double goal_ms = (percentile(rtt, 0.50) + 5000) / 1000;
    std::printf("goal p99 <= read + 5 ms      %.3f ms: %s\n", goal_ms,
                percentile(latency, 0.99) / 1000 <= goal_ms ? "met" : "missed");
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    mosquitto_lib_cleanup();
    return 0;
}
