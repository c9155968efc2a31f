// The store-and-forward buffer (buffer_messages, buffer_dir) under load: 500
// mapping entries polled every 1000 ms from a fast local Modbus TCP slave,
// every read published with QoS 1 (500 messages a second) through the
// daemon's MQTT client to a local mosquitto.
//
//   bench_buffer replay [--outage S]
//     the broker is away for S seconds (600 by default) with the buffer on
//     disk, then back: how long the replay takes and at what rate, the
//     latency of live messages (poll time to arrival at a subscriber) during
//     the replay next to before the outage, and the bytes written to the
//     segment files per hour.
//   bench_buffer cost [--rounds R] [--seconds S]
//     the buffer (on disk) on versus off while the broker is connected, in
//     alternating runs of the same process: reads per second (every entry
//     due every cycle, on change) and CPU seconds per 1000 messages (every
//     entry every 1000 ms, every read published), with their ratios.
//
// The program runs in a private mount namespace with its own /tmp (a tmpfs:
// the figures leave the flash's own speed out).
#include <mosquitto.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/flags.h"
#include "base/mono_clock.h"
#include "bench/common/cpu_time.h"
#include "bench/common/median.h"
#include "bench/common/modbus_slave.h"
#include "bench/common/mqtt_broker.h"
#include "bench/common/poll_table.h"
#include "bench/common/publish_counter.h"
#include "config/config.h"
#include "engine/mbengine.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_delivery.h"
#include "mqtt/mqtt_loop.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr const char *BUFFER_DIR = "/tmp/bench-buffer";

double wall_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void sleep_s(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

void set_buffer(bool on) {
    g_cfg.buffer_messages = on ? 1000000 : 0;
    if (on) {
        g_cfg.buffer_dir.emplace(BUFFER_DIR);
    } else {
        g_cfg.buffer_dir.reset();
    }
    mqtt_delivery_choose(g_cfg);
}

// The engine and the network loop, running until stop_engine.
std::thread network;
void start_engine() {
    g_quit = 0;
    mb_recv_extension.store(bench::counting_hook);
    network = std::thread(mqtt_pub_sub_loop);
    mbengine_start(1000, 0);
}
void stop_engine() {
    g_quit = 1;
    mbengine_stop();
    network.join();
}

struct run_figures {
    double reads_per_s;
    double cpu_per_1000;          // the process
    double publish_cpu_per_1000;  // the poll thread inside the publisher
};

run_figures measure(const bench::modbus_slave &slave, double warmup, double seconds) {
    start_engine();
    sleep_s(warmup);
    const std::uint64_t r0 = slave.requests(), m0 = bench::messages.load(),
                        p0 = bench::publish_cpu_ns.load();
    const double c0 = bench::cpu_seconds();
    const auto t0 = clock_type::now();
    sleep_s(seconds);
    const std::uint64_t r1 = slave.requests(), m1 = bench::messages.load(),
                        p1 = bench::publish_cpu_ns.load();
    const double c1 = bench::cpu_seconds();
    const double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    stop_engine();
    const double n = static_cast<double>(m1 - m0);
    return {static_cast<double>(r1 - r0) / elapsed, n > 0 ? (c1 - c0) / (n / 1000.0) : 0,
            n > 0 ? static_cast<double>(p1 - p0) / 1e9 / (n / 1000.0) : 0};
}

void cost(const bench::modbus_slave &slave, int rounds, double seconds) {
    std::vector<double> reads_ratio, cpu_ratio, pub_ratio;
    for (int r = 0; r < rounds; ++r) {
        const bool on_first = r % 2 == 1;
        double reads[2], cpu[2], pub[2];
        bench::write_table(slave.port(), 1, true);
        for (int k = 0; k < 2; ++k) {
            const bool on = (k == 0) == on_first;
            set_buffer(on);
            reads[on] = measure(slave, 0.5, seconds).reads_per_s;
        }
        bench::write_table(slave.port(), 1000, false);
        for (int k = 0; k < 2; ++k) {
            const bool on = (k == 0) == on_first;
            set_buffer(on);
            const run_figures f = measure(slave, 1.0, seconds);
            cpu[on] = f.cpu_per_1000;
            pub[on] = f.publish_cpu_per_1000;
        }
        reads_ratio.push_back(reads[1] / reads[0]);
        cpu_ratio.push_back(cpu[0] / cpu[1]);
        pub_ratio.push_back(pub[0] / pub[1]);
        std::printf(
            "round %d: reads/s off %.0f, on %.0f (ratio %.3f); CPU s per 1000 messages off "
            "%.4f, on %.4f (ratio off/on %.3f); of it the publisher off %.4f, on %.4f (ratio "
            "%.3f)\n",
            r + 1, reads[0], reads[1], reads_ratio.back(), cpu[0], cpu[1], cpu_ratio.back(), pub[0],
            pub[1], pub_ratio.back());
        std::fflush(stdout);
    }
    std::printf(
        "median: reads/s with the buffer on / off %.3f; CPU per message off / on %.3f, the "
        "publisher's alone %.3f (1.000: no cost)\n",
        bench::median(reads_ratio), bench::median(cpu_ratio), bench::median(pub_ratio));
}

// A subscriber of bench/#: each message's poll time against its arrival.
struct arrival_log {
    std::mutex lock;
    std::vector<std::pair<double, double>> seen;  // (poll time, arrival), wall clock
};

double parse_poll_time(const char *payload, int len) {
    const std::string text(payload, static_cast<std::size_t>(len));
    const auto at = text.find("\"time\": \"");
    if (at == std::string::npos) return 0;
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str() + at + 9, "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) + ms / 1000.0;
}

void on_message(mosquitto *, void *user, const mosquitto_message *m) {
    auto *log = static_cast<arrival_log *>(user);
    const double now = wall_now();
    const double t = parse_poll_time(static_cast<const char *>(m->payload), m->payloadlen);
    std::lock_guard guard(log->lock);
    log->seen.emplace_back(t, now);
}

mosquitto *subscribe(int port, arrival_log *log) {
    mosquitto *s = mosquitto_new(nullptr, true, log);
    mosquitto_message_callback_set(s, on_message);
    if (mosquitto_connect(s, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) std::exit(1);
    mosquitto_subscribe(s, nullptr, "bench/#", 1);
    mosquitto_loop_start(s);
    return s;
}

std::uintmax_t dir_bytes(const char *dir) {
    std::uintmax_t n = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) n += e.file_size(ec);
    return n;
}

void replay(const bench::modbus_slave &slave, double outage) {
    bench::write_table(slave.port(), 1000, false);
    auto broker = std::make_optional<bench::mqtt_broker>();
    const int port = broker->port();
    g_cfg.mqtt_port = port;
    g_cfg.mqtt_qos = 1;
    mqtt_init(g_cfg, nullptr);
    set_buffer(true);
    mqtt_connect(g_cfg);
    arrival_log before;
    mosquitto *sub = subscribe(port, &before);
    start_engine();
    sleep_s(10);
    std::vector<double> base;
    {
        std::lock_guard guard(before.lock);
        for (const auto &[t, a] : before.seen) base.push_back(a - t);
    }
    mosquitto_loop_stop(sub, true);
    mosquitto_destroy(sub);

    broker.reset();
    const double gone = wall_now();
    const std::uint64_t m0 = bench::messages.load();
    std::printf("broker away for %.0f s ...\n", outage);
    std::fflush(stdout);
    sleep_s(outage);
    const std::uint64_t polled = bench::messages.load() - m0;
    const std::uintmax_t written = dir_bytes(BUFFER_DIR);
    const dravink::hold_counts held = mqtt_delivery_counts().value_or(dravink::hold_counts{});
    broker.emplace(port);
    arrival_log after;
    sub = subscribe(port, &after);
    const double back = wall_now();
    // The replay is over once nothing is held (the network loop reconnects
    // within its 10 s pause).
    while (g_mqtt_connected.load() == 0) sleep_s(0.1);
    const double connected = wall_now();
    while (mqtt_delivery_counts().value_or(dravink::hold_counts{}).buffered > 0) sleep_s(0.1);
    const double done = wall_now();
    sleep_s(2);
    stop_engine();
    mosquitto_loop_stop(sub, true);
    mosquitto_destroy(sub);
    // Held: polled before the daemon was connected again; live: after.
    std::vector<double> live;
    std::size_t replayed = 0;
    double first = 0, last = 0;
    {
        std::lock_guard guard(after.lock);
        for (const auto &[t, a] : after.seen) {
            if (t < connected) {
                if (replayed++ == 0) first = a;
                last = a;
            } else if (a <= done) {
                live.push_back(a - t);
            }
        }
    }
    const double span = last - first;
    std::printf(
        "outage %.0f s at %.0f messages/s: %llu polled, %llu held (%llu dropped); segment "
        "files %.1f MB, that is %.0f MB per hour of outage\n",
        outage, static_cast<double>(polled) / outage, static_cast<unsigned long long>(polled),
        static_cast<unsigned long long>(held.buffered),
        static_cast<unsigned long long>(held.dropped), static_cast<double>(written) / 1e6,
        static_cast<double>(written) / 1e6 * 3600.0 / outage);
    std::printf(
        "replay: %zu held messages received in %.1f s (first %.1f s after the reconnection), "
        "%.0f/s\n",
        replayed, span, first - connected, static_cast<double>(replayed) / span);
    std::printf(
        "live latency (poll to subscriber), ms: before the outage median %.1f, p99 %.1f; "
        "during the replay median %.1f, p99 %.1f, max %.1f (%zu messages)\n",
        bench::median(base) * 1e3, percentile(base, 0.99) * 1e3, bench::median(live) * 1e3,
        percentile(live, 0.99) * 1e3, percentile(live, 1.0) * 1e3, live.size());
    std::printf("(the broker was away %.0f s; the daemon reconnected %.1f s after its return)\n",
                connected - gone, connected - back);
    mqtt_close();
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "cost";
    int rounds = 5;
    double seconds = 3;
    double outage = 600;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--outage") == 0) outage = std::atof(argv[i + 1]);
    }
    if (!bench::private_tmp()) {
        std::fprintf(stderr, "bench_buffer: needs a private mount namespace (run as root)\n");
        return 1;
    }
    bench::modbus_slave slave({.own_process = true});
    g_cfg = cfg_info{};
    g_cfg.mqtt_host = "127.0.0.1";
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    std::printf("bench_buffer %s: %d entries\n", mode.c_str(), bench::ENTRIES);
    std::fflush(stdout);
    if (mode == "replay") {
        replay(slave, outage);
    } else {
        bench::mqtt_broker broker;
        g_cfg.mqtt_port = broker.port();
        mqtt_init(g_cfg, nullptr);
        mqtt_connect(g_cfg);
        cost(slave, rounds, seconds);
        mqtt_close();
    }
    mapdata_free();
    return 0;
}
