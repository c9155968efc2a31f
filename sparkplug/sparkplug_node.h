// The edge node: its metric table (one metric per entry name of a device,
// built in sparkplug_table.cpp), its session state and every message it
// publishes - NBIRTH, DBIRTH, DDATA, DDEATH, NDEATH - each with the next
// sequence number.
//
// One instance (sparkplug_task.cpp owns it). Built on the main thread at
// start, before the engine polls; afterwards the poll thread hands it data
// (entry_data), the Sparkplug task runs the life cycle (step), and the main
// thread hands it commands (sparkplug_commands.cpp). One mutex covers the
// state and every publish, so the sequence numbers go out in order; under it
// only mqtt_send_bytes is called (whose holder lock is a leaf).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sparkplug/sparkplug_payload.h"
#include "sparkplug/sparkplug_topics.h"

struct mapdata_entry;
struct mbdevice;
struct mbdevice_stats;

namespace dravink::sparkplug {

// Aliases: the node's own metrics count from 1, a device metric's is its
// first entry's id plus DEVICE_ALIAS_BASE, unique across the node.
inline constexpr std::uint64_t DEVICE_ALIAS_BASE = 100;
inline constexpr char REBIRTH_METRIC[] = "Node Control/Rebirth";
inline constexpr std::uint64_t REBIRTH_ALIAS = 2;

struct device_metric {
    std::string name;  // "<entry topic>/<entry name>", "#<id>" added for a second reader
    std::uint64_t alias = 0;
    std::uint32_t datatype = 0;
    mapdata_entry *reader = nullptr;        // a read entry (function code 1 to 4), or none
    const mapdata_entry *writer = nullptr;  // the first write entry of that name, or none
    metric last;                            // the latest value published, for births
    bool has_value = false;
};

struct device_node {
    const mapdata_entry *first = nullptr;  // its first entry
    mbdevice *dev = nullptr;               // the engine's device (attach), or none
    mbdevice_stats *stats = nullptr;
    std::string label;  // as the log names the device
    std::string id;     // label made a valid id
    std::vector<device_metric> metrics;
    bool born = false;  // DBIRTH sent in this session
    // Monotonic time since which the device answers (0: it does not), and
    // how long its DBIRTH may wait for a value of every read entry: its
    // longest poll interval and a second.
    std::int64_t up_since_us = 0;
    std::int64_t birth_wait_us = 0;
};

struct held_data {
    std::size_t device;
    std::vector<metric> metrics;
};

class edge_node {
  public:
    // Main thread, before any other thread uses the node.
    void configure(const node_topics &topics, std::uint8_t bdseq, bool wait_for_host,
                   std::size_t hold_max);
    // One device per address and one metric per entry name of a device,
    // from the table starting at head. Main thread, before the engine polls,
    // so that no publishable read comes before the table. Then attach finds
    // each device in the engine's list (device_head) with its counters, for
    // the task: main thread, after mbengine_start, before the task starts.
    void build(mapdata_entry *head);
    void attach(mbdevice *device_head);

    const node_topics &topics() const { return topics_; }
    std::uint8_t bdseq() const { return bdseq_.load(std::memory_order_relaxed); }
    void set_bdseq(std::uint8_t n) { bdseq_.store(n, std::memory_order_relaxed); }
    // The death certificate's payload: the bdSeq of the current connection.
    std::vector<std::uint8_t> death_payload() const;

    // Poll thread: entries' new values are to be published (members of one
    // group at once).
    void entry_data(mapdata_entry *const *entries, int count) noexcept;

    // The Sparkplug task: one pass of the life cycle.
    //   session: count of accepted connections so far; connected: whether
    //   the client is connected now.
    void step(std::uint64_t session, bool connected) noexcept;

    // Main thread (commands): every birth again at the next step; the
    // primary host's STATE.
    void rebirth() noexcept;
    // The session ended: nothing is published until the next births (data
    // is held, with store-and-forward). Main thread, disconnect callback.
    void session_lost() noexcept;
    // False, changing nothing, for a STATE older than the latest one seen
    // (timestamp 0: no timestamp, always taken).
    bool host_state(bool online, std::uint64_t timestamp) noexcept;

    // The device index and metric of a DCMD, or null. Main thread; the table
    // is fixed after build.
    const device_metric *find_metric(const std::string &device_id, const metric &m) const;
    bool has_device(const std::string &device_id) const;

    // The clean stop: NDEATH, published while still connected. Main thread.
    void publish_death() noexcept;

  private:
    void publish(const std::string &topic, payload &p, bool with_seq);
    void node_birth(std::int64_t now_ms);
    void device_birth(device_node &d, std::int64_t now_ms);
    void device_death(device_node &d, std::int64_t now_ms);
    void send_held(std::int64_t now_ms);
    bool device_up(const device_node &d) const noexcept;
    bool birth_ready(const device_node &d, std::int64_t now_us) const noexcept;
    void look_at_devices(std::int64_t now_ms);

    node_topics topics_;
    std::atomic<std::uint8_t> bdseq_{0};
    bool wait_for_host_ = false;
    std::size_t hold_max_ = 0;  // 0: nothing is held while no births are out

    // Set once build is done: the poll thread may call entry_data from the
    // engine's start on, before the table exists.
    std::atomic<bool> built_{false};
    std::vector<device_node> devices_;
    // By entry id: the device and metric it publishes into (-1: none).
    std::vector<std::pair<int, int>> by_entry_;

    std::mutex mu_;
    std::uint8_t seq_ = 0;
    bool node_born_ = false;
    bool rebirth_due_ = false;
    bool host_online_ = false;
    std::uint64_t host_timestamp_ = 0;
    std::uint64_t session_seen_ = 0;
    std::deque<held_data> held_;
    std::uint64_t held_dropped_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// Milliseconds since the epoch, now.
std::int64_t wall_ms() noexcept;

}  // namespace dravink::sparkplug
