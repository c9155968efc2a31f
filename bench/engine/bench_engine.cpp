// The polling engine under load: 500 mapping entries on one fast local
// Modbus TCP slave (a child process), published through the daemon's own
// MQTT client to a local mosquitto broker.
//
//   bench_engine throughput [--rounds R] [--seconds S] [--log]
//     every entry due every cycle (poll interval 1 ms), static values.
//     Reads per second of the engine, published on change (so never) and
//     published on every read, each as a ratio to a raw client with one
//     request in flight against the same slave in the same round; our
//     Modbus master alone, one request after the other, for comparison.
//   bench_engine cost [--seconds S] [--log] [--publish-only] [--float] [--value-numbers]
//     every entry polled every 1000 ms, every read published: messages per
//     second / 500, CPU seconds per 1000 messages, heap allocations of the
//     poll thread per message, the wake-ups of the MQTT network thread per
//     message, the mapping table's memory, peak RSS and the
//     resident set split into anonymous memory and file pages. Then the same
//     reads published on change (no message), unless --publish-only (for
//     bench/engine/syscalls.sh, which counts the system calls per message).
//     Run it in a fresh process for each figure of peak RSS.
//     --float: the values published as Float ("%f" texts) instead of
//     Integer; --value-numbers: with json_msg_value_number=1, so that the
//     publisher's CPU can be set against the library's own dump.
//   bench_engine idle [--seconds S] [--log]
//     the CPU time of the poll cycle when no entry is due.
//   bench_engine status [--rounds R] [--seconds S] [--log]
//     the status messages and write acknowledgements on versus off, in
//     alternating runs of the same process: reads per second (every entry
//     due every cycle, on change) and CPU seconds per 1000 messages (every
//     entry every 1000 ms, every read published), with their ratios.
//   bench_engine bus [--seconds S]
//     what taking a device's bus costs, uncontended, next to a plain mutex;
//     what the device counters add to a read.
//   bench_engine alloc [--seconds S]
//     heap allocations made by the poll thread per read, on change (no
//     message) and on every read (one message per read).
//   bench_engine uplink [--seconds S]
//     bytes on the uplink for 100 noisy analogue entries (+-0.5 % noise)
//     read every second and published on change: plain, with a deadband of
//     1 %, and with that deadband and a heartbeat of 60 s; each measured for
//     S seconds (default 120) after a warm-up and extrapolated to one hour,
//     with the reduction factors.
//
// --log: logging on, into a file. The program runs in a private mount
// namespace with its own /tmp, so the daemon's fixed paths under /tmp
// (log, connection-state file) are not the host's.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "base/log_setup.h"
#include "base/mono_clock.h"
#include "bench/common/cpu_time.h"
#include "bench/common/median.h"
#include "bench/common/modbus_slave.h"
#include "bench/common/mqtt_broker.h"
#include "bench/common/poll_table.h"
#include "bench/common/publish_counter.h"
#include "bench/engine/alloc_counter.h"
#include "config/config.h"
#include "engine/bus_lock.h"
#include "engine/device_stats.h"
#include "engine/mbengine.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"
#include "modbus/modbus.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_loop.h"
#include "publish/deadband.h"
#include "status/status_task.h"
#include "write/write_ack.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::atomic<std::uint64_t> publish_bytes{0};  // MQTT PUBLISH packets handed to the library

// The bytes of one MQTT 3.1.1 PUBLISH packet: fixed header with its
// remaining length, topic, packet id (QoS 1 and 2), payload.
std::uint64_t publish_packet_bytes(const char *topic, int payloadlen, int qos) {
    const std::uint64_t rest =
        2 + std::strlen(topic) + (qos > 0 ? 2 : 0) + static_cast<std::uint64_t>(payloadlen);
    std::uint64_t length_bytes = 1;
    for (std::uint64_t n = rest; n >= 128; n /= 128) ++length_bytes;
    return 1 + length_bytes + rest;
}

double peak_rss_mb() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The resident set by kind (anonymous memory, mapped files), in MB.
void print_rss_parts() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssFile:", 0) == 0 ||
            line.rfind("VmHWM:", 0) == 0)
            std::printf("  %s\n", line.c_str());
}

// Context switches of one thread of this process so far (voluntary and
// not): each is a wake-up of a thread that slept, or a preemption. Read from
// /proc, since getrusage counts only the calling thread or the whole process.
std::uint64_t thread_switches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    std::uint64_t n = 0;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            n += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    return n;
}

void sleep_s(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// A raw client with one request in flight: the slave's own pace.
double raw_rate(int port, double seconds) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) std::exit(1);
    std::uint64_t done = 0;
    const auto start = clock_type::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::uint16_t tid = 0;
    while (clock_type::now() < end) {
        const unsigned address = static_cast<unsigned>(done % bench::ENTRIES);
        ++tid;
        std::uint8_t req[12] = {static_cast<std::uint8_t>(tid >> 8),
                                static_cast<std::uint8_t>(tid),
                                0,
                                0,
                                0,
                                6,
                                1,
                                3,
                                static_cast<std::uint8_t>(address >> 8),
                                static_cast<std::uint8_t>(address),
                                0,
                                1};
        if (send(fd, req, sizeof req, MSG_NOSIGNAL) != 12) std::exit(1);
        std::uint8_t rsp[16];
        std::size_t got = 0;
        while (got < 11) {
            const ssize_t n = recv(fd, rsp + got, 11 - got, 0);
            if (n <= 0) std::exit(1);
            got += static_cast<std::size_t>(n);
        }
        ++done;
    }
    close(fd);
    return static_cast<double>(done) /
           std::chrono::duration<double>(clock_type::now() - start).count();
}

// Our Modbus master alone, one request after the other: what the engine
// adds to it is the engine's own cost.
double library_rate(int port, double seconds) {
    const std::string service = std::to_string(port);
    modbus_ctx *ctx = modbus_ctx_new_tcp("127.0.0.1", service.c_str());
    if (!ctx || modbus_ctx_connect(ctx) != 0) std::exit(1);
    modbus_ctx_set_slave(ctx, 1);
    std::uint16_t reg;
    std::uint64_t done = 0;
    const auto start = clock_type::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (clock_type::now() < end) {
        if (modbus_read_holding_registers(ctx, static_cast<int>(done % bench::ENTRIES), 1, &reg) !=
            1)
            std::exit(1);
        ++done;
    }
    modbus_ctx_close(ctx);
    modbus_ctx_free(ctx);
    return static_cast<double>(done) /
           std::chrono::duration<double>(clock_type::now() - start).count();
}

struct engine_figures {
    double reads_per_s;
    double messages_per_s;
    double cpu_s;
    std::uint64_t messages;
    std::uint64_t reads;
    std::uint64_t allocations;
    double publish_cpu_s;            // of cpu_s: the poll thread inside the publisher
    std::uint64_t bytes;             // MQTT PUBLISH bytes handed to the client
    double seconds;                  // the measured window
    double poll_cpu_s;               // of cpu_s: the poll thread
    double network_cpu_s;            // of cpu_s: the MQTT network thread
    std::uint64_t network_switches;  // context switches of the MQTT network thread
};

// CPU seconds of one thread so far.
double thread_cpu_s(pthread_t t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One run of the engine on the table: warm-up, then the measured window.
engine_figures run_engine(const bench::modbus_slave &slave, double warmup, double seconds,
                          bool count_allocations, bool with_status = false) {
    g_quit = 0;
    mb_recv_extension.store(bench::counting_hook);
    // Status and acknowledgements as the lifecycle sets them up.
    g_cfg.status_topic.reset();
    g_cfg.write_ack_topic.reset();
    mb_write_done.store(nullptr);
    if (with_status) {
        g_cfg.status_topic = "bench/status";
        g_cfg.status_interval = 1;
        g_cfg.write_ack_topic = "bench/ack";
        mb_write_done.store(dravink::write_ack_done);
    }
    std::atomic<pid_t> network_tid{0};
    std::thread network([&network_tid] {
        network_tid.store(gettid());
        mqtt_pub_sub_loop();
    });
    mbengine_start(1000, 0);
    status_task_start(g_cfg);
    sleep_s(warmup);
    if (count_allocations) bench::alloc_watch(g_mbengine.poll_thread.native_handle());
    const std::uint64_t r0 = slave.requests();
    const std::uint64_t m0 = bench::messages.load();
    const std::uint64_t p0 = bench::publish_cpu_ns.load();
    const std::uint64_t b0 = publish_bytes.load();
    const double c0 = bench::cpu_seconds();
    const pthread_t poll_thread = g_mbengine.poll_thread.native_handle();
    const double poll0 = thread_cpu_s(poll_thread);
    const double net0 = thread_cpu_s(network.native_handle());
    const std::uint64_t sw0 = thread_switches(network_tid.load());
    const auto t0 = clock_type::now();
    sleep_s(seconds);
    const double poll1 = thread_cpu_s(poll_thread);
    const double net1 = thread_cpu_s(network.native_handle());
    const std::uint64_t sw1 = thread_switches(network_tid.load());
    const std::uint64_t r1 = slave.requests();
    const std::uint64_t m1 = bench::messages.load();
    const std::uint64_t p1 = bench::publish_cpu_ns.load();
    const std::uint64_t b1 = publish_bytes.load();
    const double c1 = bench::cpu_seconds();
    const std::uint64_t allocations = count_allocations ? bench::alloc_count() : 0;
    const double elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    bench::alloc_watch(0);
    status_task_stop();
    g_quit = 1;
    mbengine_stop();
    network.join();
    return {static_cast<double>(r1 - r0) / elapsed,
            static_cast<double>(m1 - m0) / elapsed,
            c1 - c0,
            m1 - m0,
            r1 - r0,
            allocations,
            static_cast<double>(p1 - p0) / 1e9,
            b1 - b0,
            elapsed,
            poll1 - poll0,
            net1 - net0,
            sw1 - sw0};
}

void throughput(const bench::modbus_slave &slave, int rounds, double seconds) {
    std::vector<double> raw, library, change, every, change_ratio, every_ratio, library_ratio;
    for (int r = 0; r < rounds; ++r) {
        raw.push_back(raw_rate(slave.port(), seconds));
        library.push_back(library_rate(slave.port(), seconds));
        library_ratio.push_back(library.back() / raw.back());
        bench::write_table(slave.port(), 1, true);
        change.push_back(run_engine(slave, 0.5, seconds, false).reads_per_s);
        bench::write_table(slave.port(), 1, false);
        every.push_back(run_engine(slave, 0.5, seconds, false).reads_per_s);
        change_ratio.push_back(change.back() / raw.back());
        every_ratio.push_back(every.back() / raw.back());
        std::printf(
            "round %d: raw %.0f/s, library %.0f/s (%.3f), on change %.0f/s (%.3f), "
            "every read %.0f/s (%.3f)\n",
            r + 1, raw.back(), library.back(), library_ratio.back(), change.back(),
            change_ratio.back(), every.back(), every_ratio.back());
        std::fflush(stdout);
    }
    std::printf(
        "median: raw client %.0f req/s; library client %.0f req/s, ratio %.3f; "
        "engine on change %.0f reads/s, ratio %.3f; every read published %.0f "
        "reads/s, ratio %.3f (ratios to the raw client of the same round)\n",
        bench::median(raw), bench::median(library), bench::median(library_ratio),
        bench::median(change), bench::median(change_ratio), bench::median(every),
        bench::median(every_ratio));
}

// The heap bytes of the mapping table: the entries and what they hold.
std::size_t table_bytes() {
    std::size_t bytes = 0;
    for (const mapdata_entry *e = mapdata_head; e; e = e->next)
        bytes += sizeof *e + e->topic.heap_bytes() + e->name.heap_bytes() + e->ext.heap_bytes() +
                 e->raw_array.size();
    return bytes;
}

void cost(const bench::modbus_slave &slave, double seconds, bool publish_only, bool floats) {
    bench::write_table(slave.port(), 1000, false, floats ? "Float" : "Integer");
    std::printf("values published as %s%s\n", floats ? "Float" : "Integer",
                g_cfg.json_msg_value_number ? ", json_msg_value_number=1" : "");
    const engine_figures f = run_engine(slave, 2.0, seconds, true);
    const double rss = peak_rss_mb();
    print_rss_parts();
    std::printf("mapping table: %d entries, %zu bytes (%zu per entry)\n", mapdata_count,
                table_bytes(), table_bytes() / static_cast<std::size_t>(mapdata_count));
    std::printf(
        "500 entries every 1000 ms, every read published, %.0f s: %.1f messages/s, "
        "on time %.4f; %.4f CPU s per 1000 messages; %.1f allocations per message (poll "
        "thread); peak RSS %.1f MB\n",
        seconds, f.messages_per_s, f.messages_per_s / bench::ENTRIES,
        f.cpu_s / (static_cast<double>(f.messages) / 1000.0),
        static_cast<double>(f.allocations) / static_cast<double>(f.messages), rss);
    std::printf("messages in all (warm-up included): %lu\n",
                static_cast<unsigned long>(bench::messages.load()));
    std::printf(
        "  of which the publisher on the poll thread (JSON, hand-over to the MQTT "
        "client): %.4f CPU s per 1000 messages\n",
        f.publish_cpu_s / (static_cast<double>(f.messages) / 1000.0));
    std::printf(
        "  by thread, CPU s per 1000 messages: poll thread %.4f, MQTT network thread %.4f, "
        "the rest %.4f\n",
        f.poll_cpu_s / (static_cast<double>(f.messages) / 1000.0),
        f.network_cpu_s / (static_cast<double>(f.messages) / 1000.0),
        (f.cpu_s - f.poll_cpu_s - f.network_cpu_s) / (static_cast<double>(f.messages) / 1000.0));
    std::printf("  wake-ups of the MQTT network thread: %.3f per message\n",
                static_cast<double>(f.network_switches) / static_cast<double>(f.messages));
    if (publish_only) return;
    // The same reads without messages: the share of the Modbus read itself.
    bench::write_table(slave.port(), 1000, true);
    const engine_figures r = run_engine(slave, 2.0, seconds, false);
    std::printf(
        "the same, published on change (no message): %.1f reads/s, %.4f CPU s per 1000 "
        "reads\n",
        r.reads_per_s, r.cpu_s / (r.reads_per_s * seconds / 1000.0));
}

// The price of the cycle itself: every entry read once, then never due again.
void idle(const bench::modbus_slave &slave, double seconds) {
    bench::write_table(slave.port(), 10000000, false);
    const engine_figures f = run_engine(slave, 2.0, seconds, false);
    std::printf("500 entries, none due, %.0f s: %.4f CPU s per second\n", seconds,
                f.cpu_s / seconds);
}

void allocations(const bench::modbus_slave &slave, double seconds) {
    bench::write_table(slave.port(), 1, true);
    engine_figures f = run_engine(slave, 0.5, seconds, true);
    std::printf("poll thread, on change (no message): %lu reads, %lu allocations, %.4f per read\n",
                static_cast<unsigned long>(f.reads), static_cast<unsigned long>(f.allocations),
                static_cast<double>(f.allocations) / static_cast<double>(f.reads));
    bench::write_table(slave.port(), 1, false);
    f = run_engine(slave, 0.5, seconds, true);
    std::printf(
        "poll thread, every read published: %lu reads, %lu messages, %lu allocations, "
        "%.1f per message (JSON building and the MQTT client)\n",
        static_cast<unsigned long>(f.reads), static_cast<unsigned long>(f.messages),
        static_cast<unsigned long>(f.allocations),
        static_cast<double>(f.allocations) / static_cast<double>(f.messages));
}

double cpu_per_1000(const engine_figures &f) {
    return f.cpu_s / (static_cast<double>(f.messages) / 1000.0);
}

// Status and acknowledgements on and off, alternating which goes first.
void status_cost(const bench::modbus_slave &slave, int rounds, double seconds) {
    std::vector<double> reads_ratio, cpu_ratio;
    for (int r = 0; r < rounds; ++r) {
        const bool on_first = r % 2 == 1;
        bench::write_table(slave.port(), 1, true);
        double reads[2];
        for (int k = 0; k < 2; ++k) {
            const bool on = (k == 0) == on_first;
            reads[on] = run_engine(slave, 0.5, seconds, false, on).reads_per_s;
        }
        bench::write_table(slave.port(), 1000, false);
        double cpu[2];
        for (int k = 0; k < 2; ++k) {
            const bool on = (k == 0) == on_first;
            cpu[on] = cpu_per_1000(run_engine(slave, 1.0, seconds, false, on));
        }
        reads_ratio.push_back(reads[1] / reads[0]);
        cpu_ratio.push_back(cpu[0] / cpu[1]);
        std::printf(
            "round %d: reads/s off %.0f, on %.0f (ratio %.3f); CPU s per 1000 messages off "
            "%.4f, on %.4f (ratio off/on %.3f)\n",
            r + 1, reads[0], reads[1], reads_ratio.back(), cpu[0], cpu[1], cpu_ratio.back());
        std::fflush(stdout);
    }
    std::printf(
        "median: reads/s with status and acknowledgements on / off %.3f; CPU per message "
        "off / on %.3f (1.000: no cost)\n",
        bench::median(reads_ratio), bench::median(cpu_ratio));
}

constexpr int UPLINK_ENTRIES = 100;
// The noisy analogue value: 10000 +- 50 counts, published x0.01 as Float
// (100.00 +- 0.50, +-0.5 %); a deadband of 1 % of it is 1.0.
constexpr std::uint16_t UPLINK_NOISE = 50;
// What every message costs below MQTT when it goes alone in a TCP segment
// over IPv4: 20 bytes IP, 20 TCP, 12 TCP timestamps.
constexpr std::uint64_t TCP_IP_BYTES = 52;

void write_uplink_table(int slave_port, const char *deadband, const char *heartbeat) {
    const std::string path = "/tmp/bench-uplink.csv";
    std::ofstream out(path);
    for (int i = 0; i < UPLINK_ENTRIES; ++i)
        out << "cell/" << i << ",v" << i << ",127.0.0.1," << slave_port << ",1,3," << i + 1
            << ",1,Integer,None,no,Float,0.01,0,1000,yes,,,0,1,,,,,,,,," << deadband << ","
            << heartbeat << "\n";
    out.close();
    mapdata_free();
    do_readcsv(path.c_str());
}

struct uplink_figures {
    double messages_per_h;
    double bytes_per_h;
    double bytes_per_message;
    double seconds;
};

uplink_figures uplink_run(const bench::modbus_slave &slave, const char *label, const char *deadband,
                          const char *heartbeat, double seconds) {
    write_uplink_table(slave.port(), deadband, heartbeat);
    // The warm-up holds every entry's first message.
    const engine_figures f = run_engine(slave, 3.0, seconds, false);
    const double per_h = 3600.0 / f.seconds;
    const uplink_figures u{
        static_cast<double>(f.messages) * per_h, static_cast<double>(f.bytes) * per_h,
        f.messages ? static_cast<double>(f.bytes) / static_cast<double>(f.messages) : 0.0,
        f.seconds};
    std::printf(
        "%s: %lu messages, %lu bytes in %.0f s; per hour %.0f messages, %.0f bytes MQTT "
        "(%.2f MB), %.2f MB with TCP/IP headers\n",
        label, static_cast<unsigned long>(f.messages), static_cast<unsigned long>(f.bytes),
        f.seconds, u.messages_per_h, u.bytes_per_h, u.bytes_per_h / 1e6,
        (u.bytes_per_h + u.messages_per_h * TCP_IP_BYTES) / 1e6);
    std::fflush(stdout);
    return u;
}

// plain / u in bytes per hour; a run without any message gives the factor
// it would have with one message of plain's size.
void print_factor(const char *label, const uplink_figures &plain, const uplink_figures &u) {
    if (u.bytes_per_h > 0) {
        std::printf("reduction factor, %s: %.1f\n", label, plain.bytes_per_h / u.bytes_per_h);
        return;
    }
    const double one_message_per_h = plain.bytes_per_message * 3600.0 / u.seconds;
    std::printf(
        "reduction factor, %s: above %.0f (no message in %.0f s; the figure is what one "
        "message would give)\n",
        label, one_message_per_h > 0 ? plain.bytes_per_h / one_message_per_h : 0.0, u.seconds);
}

void uplink(double seconds) {
    bench::modbus_slave noisy({.own_process = true, .noise = UPLINK_NOISE});
    std::printf(
        "%d entries, read every 1000 ms, published on change; values 10000 +- %u counts "
        "(+-0.5 %%), published x0.01 as Float; QoS %d; each run measured for %.0f s after a "
        "3 s warm-up (the first messages), extrapolated to one hour\n",
        UPLINK_ENTRIES, static_cast<unsigned>(UPLINK_NOISE), g_cfg.mqtt_qos, seconds);
    const uplink_figures plain = uplink_run(noisy, "plain on change", "", "", seconds);
    const uplink_figures band = uplink_run(noisy, "deadband 1 %", "1", "", seconds);
    const uplink_figures beat =
        uplink_run(noisy, "deadband 1 % and heartbeat 60 s", "1", "60", seconds);
    print_factor("deadband 1 %", plain, band);
    print_factor("deadband 1 % and heartbeat 60 s", plain, beat);
}

}  // namespace

// Counts the PUBLISH bytes every message the daemon's client is handed
// would put on the uplink, then hands it on to the library.
extern "C" int mosquitto_publish(struct mosquitto *mosq, int *mid, const char *topic,
                                 int payloadlen, const void *payload, int qos, bool retain) {
    using publish_fn =
        int (*)(struct mosquitto *, int *, const char *, int, const void *, int, bool);
    static const auto real = reinterpret_cast<publish_fn>(dlsym(RTLD_NEXT, "mosquitto_publish"));
    publish_bytes.fetch_add(publish_packet_bytes(topic, payloadlen, qos),
                            std::memory_order_relaxed);
    return real(mosq, mid, topic, payloadlen, payload, qos, retain);
}

// Nanoseconds to take and give back a device's bus, uncontended, from either
// side, next to a plain mutex: what every read and every write pays for the
// turns.
void bus(double seconds) {
    const auto per_call = [seconds](auto &&op) {
        std::uint64_t n = 0;
        const auto start = clock_type::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        auto now = start;
        while (now < end) {
            for (int i = 0; i < 256; ++i) op();
            n += 256;
            now = clock_type::now();
        }
        return std::chrono::duration<double, std::nano>(now - start).count() /
               static_cast<double>(n);
    };
    dravink::bus_lock lock;
    std::mutex plain;
    const double poll_ns = per_call([&] {
        if (lock.poll.try_lock()) lock.poll.unlock();
    });
    const double write_ns = per_call([&] {
        lock.write.lock();
        lock.write.unlock();
    });
    const double plain_ns = per_call([&] {
        plain.lock();
        plain.unlock();
    });
    std::printf("bus lock, read side (try_lock, unlock): %.1f ns\n", poll_ns);
    std::printf("bus lock, write side (lock, unlock): %.1f ns\n", write_ns);
    std::printf("for comparison, std::mutex (lock, unlock): %.1f ns\n", plain_ns);
    // What the status counters add to every read, clock included.
    mbdevice_stats stats;
    const double stats_ns =
        per_call([&] { mbdevice_stats_read_ok(stats, dravink::mono_now_us()); });
    std::printf("device counters of one answered read (for the status messages): %.1f ns\n",
                stats_ns);
}

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "throughput";
    int rounds = 5;
    double seconds = mode == "cost" ? 20 : mode == "uplink" ? 120 : 2;
    bool log = false;
    bool publish_only = false;
    bool floats = false;
    bool value_numbers = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--float") == 0) floats = true;
        if (std::strcmp(argv[i], "--value-numbers") == 0) value_numbers = true;
        if (std::strcmp(argv[i], "--log") == 0) log = true;
        if (std::strcmp(argv[i], "--publish-only") == 0) publish_only = true;
        if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    if (mode == "bus") {
        bus(seconds);
        return 0;
    }
    if (!bench::private_tmp()) {
        std::fprintf(stderr, "bench_engine: needs a private mount namespace (run as root)\n");
        return 1;
    }
    bench::modbus_slave slave({.own_process = true});
    bench::mqtt_broker mqtt_broker;
    g_cfg = cfg_info{};
    g_cfg.mqtt_host = "127.0.0.1";
    g_cfg.mqtt_port = mqtt_broker.port();
    g_cfg.json_msg_value_number = value_numbers ? 1 : 0;
    if (log) {
        dravink::log_open("/tmp/bench-dravink.log");
        g_log = 1;
    }
    // The log's copy on standard error would measure the terminal.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    // As the lifecycle installs it; only entries with a deadband ask it.
    mb_deadband_check.store(deadband_moved);
    mqtt_init(g_cfg, nullptr);
    mqtt_connect(g_cfg);
    std::printf("bench_engine %s: %d entries, logging %s\n", mode.c_str(),
                mode == "uplink" ? UPLINK_ENTRIES : bench::ENTRIES, log ? "on" : "off");
    if (mode == "throughput")
        throughput(slave, rounds, seconds);
    else if (mode == "cost")
        cost(slave, seconds, publish_only, floats);
    else if (mode == "idle")
        idle(slave, seconds);
    else if (mode == "alloc")
        allocations(slave, seconds);
    else if (mode == "status")
        status_cost(slave, rounds, seconds);
    else if (mode == "uplink")
        uplink(seconds);
    mqtt_close();
    mapdata_free();
    return 0;
}
