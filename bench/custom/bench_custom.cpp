// Custom messages under load, over a mapping table of 500 entries of mixed
// types (no device: their stored values are set once).
//
//   bench_custom send [--seconds S] [--log]
//     one template of 100 entry keywords and both time keywords, expanded
//     again and again: time per send and heap allocations per send. The
//     publish itself (a hand-over to the MQTT client) is not included.
//   bench_custom periodic [--seconds S]
//     ten periodic templates of 10 ms, each with a keyword and the time,
//     published through the daemon's MQTT client to a local mosquitto and
//     received by a subscriber in this program: the lateness of each send
//     (its distance from the previous one, less the 10 ms; delivery jitter
//     included) and the task thread's share of one core.
//   bench_custom idle [--seconds S]
//     the task's share of one core while no template is due.
//   bench_custom inbound [--seconds S]
//     a 10-keyword inbound template: messages per second through the
//     matcher alone (whitespace removal and extract_keywords), and through
//     the whole callback, writes queued included.
//
// --log: logging on, into a file. The program runs in a private mount
// namespace with its own /tmp, so the daemon's fixed paths under /tmp (log,
// connection-state file) are not the host's.
#include <dlfcn.h>
#include <mosquitto.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/log_setup.h"
#include "bench/common/mqtt_broker.h"
#include "bench/engine/alloc_counter.h"
#include "config/config.h"
#include "custom/customize_callback.h"
#include "custom/customize_schedule.h"
#include "custom/customize_send.h"
#include "custom/customize_task.h"
#include "custom/inbound_match.h"
#include "engine/mbengine.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_loop.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int ENTRIES = 500;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The table: e000 .. e499, cycling through the MQTT data types, read
// function codes, except every tenth entry, which is written (fc 6).
std::vector<std::unique_ptr<mapdata_entry>> table;

void build_table() {
    const std::int32_t types[] = {DATA_TYPE_INTEGER,          DATA_TYPE_FLOAT,
                                  DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_BOOLEAN,
                                  DATA_TYPE_LONG_INTEGER,     DATA_TYPE_STRING};
    for (int i = 0; i < ENTRIES; ++i) {
        auto e = std::make_unique<mapdata_entry>();
        e->id = i;
        char name[16];
        std::snprintf(name, sizeof name, "e%03d", i);
        e->name.set(name);
        e->topic.set("bench/t");
        e->fc = i % 10 == 9 ? 6 : 3;
        e->mqtt_type = types[i % 6];
        e->data_type = e->mqtt_type == DATA_TYPE_STRING ? DATA_TYPE_STRING : DATA_TYPE_INTEGER;
        e->data_length = e->mqtt_type == DATA_TYPE_STRING ? 4 : 1;
        e->count = 1;
        e->multiplier = i % 3 == 0 ? 0.1 : 1.0;
        const std::uint16_t raw = static_cast<std::uint16_t>(i * 37);
        std::memcpy(e->raw, &raw, sizeof raw);
        if (e->mqtt_type == DATA_TYPE_STRING) std::memcpy(e->raw, "text", 4);
        if (!table.empty()) table.back()->next = e.get();
        table.push_back(std::move(e));
    }
    mapdata_head = table.front().get();
    mapdata_tail = table.back().get();
    mapdata_count = ENTRIES;
}

// 100 keywords spread over the table, and the time.
std::string big_template() {
    std::string t = "{\"at\": \"%ryx_time%\", \"epoch\": %ryx_epoch_time%";
    for (int k = 0; k < 100; ++k) {
        char member[64];
        const int i = k * 5;  // every fifth entry, all of them read ones
        std::snprintf(member, sizeof member, ", \"e%03d\": %%e%03d%%", i, i);
        t += member;
    }
    return t + "}";
}

void send(double seconds) {
    const std::string tmpl = big_template();
    std::size_t length = 0;
    // Warm-up, then the allocations of 1000 sends, then time.
    for (int i = 0; i < 100; ++i)
        length = customize_msg_expand("bench/t", tmpl.c_str(), nullptr)->size();
    bench::alloc_watch(pthread_self());
    for (int i = 0; i < 1000; ++i) customize_msg_expand("bench/t", tmpl.c_str(), nullptr);
    const std::uint64_t allocations = bench::alloc_count();
    bench::alloc_watch(0);
    std::uint64_t sends = 0;
    const auto t0 = clock_type::now();
    while (seconds_since(t0) < seconds) {
        for (int i = 0; i < 100; ++i) customize_msg_expand("bench/t", tmpl.c_str(), nullptr);
        sends += 100;
    }
    const double elapsed = seconds_since(t0);
    std::printf("template: %zu bytes, 100 entry keywords and 2 time keywords; message: %zu bytes\n",
                tmpl.size(), length);
    std::printf("time per send: %.1f us (goal <= 1000 us: %.2f of the goal)\n",
                elapsed / static_cast<double>(sends) * 1e6,
                elapsed / static_cast<double>(sends) * 1e6 / 1000.0);
    std::printf("allocations per send: %.1f\n", static_cast<double>(allocations) / 1000.0);
}

// The task thread's CPU time in seconds, found by its name.
double task_cpu_s() {
    for (const auto &dir : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::ifstream(dir.path() / "comm") >> name;
        if (name != "dravink-custom") continue;
        std::uint64_t run_ns = 0;
        std::ifstream(dir.path() / "schedstat") >> run_ns;
        return static_cast<double>(run_ns) / 1e9;
    }
    return -1;
}

// Times per template topic ("p/<slot>"), in seconds of the steady clock.
class topic_times {
  public:
    void record(const char *topic) {
        if (!topic || std::strncmp(topic, "p/", 2) != 0) return;
        const int i = std::atoi(topic + 2);
        const double t =
            std::chrono::duration<double>(clock_type::now().time_since_epoch()).count();
        std::lock_guard lock(m_);
        if (i >= 0 && i < CFG_CUST_MSG_MAX) times_[static_cast<std::size_t>(i)].push_back(t);
    }
    std::vector<std::vector<double>> take() {
        std::lock_guard lock(m_);
        return times_;
    }
    void clear() {
        std::lock_guard lock(m_);
        for (auto &t : times_) t.clear();
    }

  private:
    std::mutex m_;
    std::vector<std::vector<double>> times_ = std::vector<std::vector<double>>(CFG_CUST_MSG_MAX);
};

// When the task handed each message to the MQTT client: this program's
// mosquitto_publish stands before the library's and notes the time first.
topic_times handed_over;

}  // namespace

extern "C" int mosquitto_publish(struct mosquitto *mosq, int *mid, const char *topic,
                                 int payloadlen, const void *payload, int qos, bool retain) {
    using publish_fn =
        int (*)(struct mosquitto *, int *, const char *, int, const void *, int, bool);
    static const auto real = reinterpret_cast<publish_fn>(dlsym(RTLD_NEXT, "mosquitto_publish"));
    handed_over.record(topic);
    return real(mosq, mid, topic, payloadlen, payload, qos, retain);
}

namespace {

// A subscriber that records the arrival time of every message per topic.
class arrivals {
  public:
    explicit arrivals(int port) {
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(mosq_,
                                       [](mosquitto *, void *self, const mosquitto_message *m) {
                                           static_cast<arrivals *>(self)->times.record(m->topic);
                                       });
        mosquitto_connect(mosq_, "127.0.0.1", port, 60);
        mosquitto_subscribe(mosq_, nullptr, "p/#", 0);
        mosquitto_loop_start(mosq_);
    }
    ~arrivals() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }

    topic_times times;

  private:
    mosquitto *mosq_;
};

// The machine's own timer lateness, for comparison: a thread that sleeps
// 10 ms at a time on a condition variable (as the task does) until stop.
std::vector<double> timer_baseline(const std::atomic<bool> &stop) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> late;
    while (!stop.load()) {
        const auto due = clock_type::now() + std::chrono::milliseconds(10);
        std::unique_lock lock(m);
        cv.wait_until(lock, due, [] { return false; });
        late.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - due).count());
    }
    std::sort(late.begin(), late.end());
    return late;
}

// Lateness of each send after the first: its distance from the previous
// one of the same template, less the period.
void print_lateness(const char *what, const std::vector<std::vector<double>> &times,
                    double elapsed) {
    std::vector<double> late;
    std::size_t count = 0;
    for (const auto &t : times) {
        count += t.size();
        for (std::size_t k = 1; k < t.size(); ++k) late.push_back((t[k] - t[k - 1]) * 1e3 - 10.0);
    }
    if (late.empty()) {
        std::printf("%s: none\n", what);
        return;
    }
    std::sort(late.begin(), late.end());
    auto at = [&](double q) { return late[static_cast<std::size_t>(q * (late.size() - 1))]; };
    std::printf("%s: %zu (%.1f per template per second; 100 without lateness)\n", what, count,
                static_cast<double>(count) / CFG_CUST_MSG_MAX / elapsed);
    std::printf(
        "  lateness per send (ms): p50 %.3f, p99 %.3f (goal <= 2: %.2f of the goal), "
        "max %.3f\n",
        at(0.5), at(0.99), at(0.99) / 2.0, late.back());
}

void set_template(int slot, std::uint32_t rule, std::uint32_t interval,
                  const std::string &content) {
    cust_msg_cfg &m = g_cfg.cust_msg[slot];
    m.rule = rule;
    m.interval = interval;
    m.topic = "p/" + std::to_string(slot);
    m.content = content;
}

// Runs the task with the templates of g_cfg; measures after a warm-up.
void run_task(const bench::mqtt_broker &broker, double seconds, bool lateness) {
    g_cfg.mqtt_host = "127.0.0.1";
    g_cfg.mqtt_port = broker.port();
    mqtt_init(g_cfg, nullptr);
    mqtt_connect(g_cfg);
    arrivals sub(broker.port());
    std::thread network(mqtt_pub_sub_loop);
    g_mb_start_polling.store(1);
    dravink::flag_changed();
    start_customize_msg_task(&g_cfg);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sub.times.clear();
    handed_over.clear();
    std::atomic<bool> stop_baseline{false};
    std::vector<double> baseline;
    std::thread timer([&] { baseline = timer_baseline(stop_baseline); });
    const double c0 = task_cpu_s();
    const auto t0 = clock_type::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = task_cpu_s() - c0;
    stop_baseline.store(true);
    timer.join();
    const double elapsed = seconds_since(t0);
    const auto sent = handed_over.take();
    const auto received = sub.times.take();
    g_quit.store(1);
    dravink::flag_changed();
    stop_customize_msg_task();
    network.join();
    mqtt_close();
    std::printf("task CPU: %.3f s in %.1f s, %.3f %% of one core\n", cpu, elapsed,
                100.0 * cpu / elapsed);
    if (!lateness) return;
    std::printf(
        "a bare 10 ms condition-variable sleep on this machine, late by (ms): p50 %.3f, "
        "p99 %.3f, max %.3f\n",
        baseline[baseline.size() / 2], baseline[baseline.size() * 99 / 100], baseline.back());
    print_lateness("sent by the task", sent, elapsed);
    print_lateness("received by a subscriber", received, elapsed);
}

void periodic(double seconds) {
    bench::mqtt_broker broker;
    for (int i = 0; i < CFG_CUST_MSG_MAX; ++i) {
        char content[64];
        std::snprintf(content, sizeof content, "{\"v\": %%e%03d%%, \"at\": \"%%ryx_time%%\"}",
                      i * 7);
        set_template(i, CUST_RULE_PERIODIC, 10, content);
    }
    run_task(broker, seconds, true);
}

void idle(double seconds) {
    bench::mqtt_broker broker;
    set_template(0, CUST_RULE_ON_CONNECTION, 1000, "hello");
    set_template(1, CUST_RULE_PERIODIC, 8640000, "once a day %e000%");
    run_task(broker, seconds, false);
    std::printf("(goal <= 0.1 %% of one core)\n");
}

void inbound(double seconds) {
    std::string tmpl = "{";
    std::string payload = "{";
    for (int k = 0; k < 10; ++k) {
        char member[64];
        const int i = 9 + 10 * k;  // the written entries
        std::snprintf(member, sizeof member, "%s\"e%03d\": %%e%03d%%", k ? ", " : "", i, i);
        tmpl += member;
        std::snprintf(member, sizeof member, "%s\"e%03d\": 1", k ? ", " : "", i);
        payload += member;
    }
    tmpl += "}";
    payload += "}";
    g_cfg.cust_msg_enable = 1;
    set_template(0, CUST_RULE_INBOUND, 1000, tmpl);
    g_cfg.cust_msg[0].topic = "in/cmd";

    std::uint64_t n = 0;
    auto t0 = clock_type::now();
    while (seconds_since(t0) < seconds) {
        for (int i = 0; i < 1000; ++i) {
            cust_keyword_list list;
            const auto t = cust_remove_whitespace(tmpl);
            const auto p = cust_remove_whitespace(payload);
            if (!extract_keywords(*t, *p, list) || list.size() != 10) std::exit(1);
        }
        n += 1000;
    }
    const double matcher = static_cast<double>(n) / seconds_since(t0);

    n = 0;
    t0 = clock_type::now();
    while (seconds_since(t0) < seconds) {
        for (int i = 0; i < 1000; ++i)
            customize_msg_callback("in/cmd", payload.c_str(), static_cast<int>(payload.size()),
                                   &g_cfg);
        n += 1000;
        g_mbengine.queue.clear();
    }
    const double whole = static_cast<double>(n) / seconds_since(t0);
    std::printf("template: %zu bytes, payload: %zu bytes, 10 keywords\n", tmpl.size(),
                payload.size());
    std::printf("matcher alone: %.0f messages/s (goal >= 20000: %.2f of the goal)\n", matcher,
                matcher / 20000.0);
    std::printf("whole callback, 10 writes queued per message: %.0f messages/s\n", whole);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "send";
    double seconds = mode == "periodic" ? 30 : mode == "idle" ? 10 : 3;
    bool log = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0) log = true;
        if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
    }
    if (!bench::private_tmp()) {
        std::fprintf(stderr, "bench_custom: needs a private mount namespace (run as root)\n");
        return 1;
    }
    if (log) {
        dravink::log_open("/tmp/bench-dravink.log");
        g_log = 1;
    }
    // The log's copy on standard error would measure the terminal.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    g_cfg = cfg_info{};
    build_table();
    std::printf("bench_custom %s: %d entries, logging %s\n", mode.c_str(), ENTRIES,
                log ? "on" : "off");
    if (mode == "send")
        send(seconds);
    else if (mode == "periodic")
        periodic(seconds);
    else if (mode == "idle")
        idle(seconds);
    else if (mode == "inbound")
        inbound(seconds);
    mapdata_head = mapdata_tail = nullptr;
    return 0;
}
