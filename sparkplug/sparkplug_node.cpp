/*
 * Decides when the births, deaths and data of the edge node and its devices go out, and builds
 * their payloads. Polled values enter through entry_data, which records the latest of each metric
 * and then sends, holds or merely keeps it. Each step compares the session, the host and the
 * devices with what was last announced and sends the births and device deaths that are due.
 * session_lost, rebirth and host_state only change state under mu_, which the next step acts on.
 * Until built_ is set, entry_data and step do nothing.
 */
#include "sparkplug/sparkplug_node.h"

#include <sys/time.h>

#include <map>

#include "base/log.h"
#include "base/mono_clock.h"
#include "dravink_version.h"
#include "engine/device_stats.h"
#include "engine/mbdevice.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_counters.h"
#include "mqtt/mqtt_delivery.h"
#include "sparkplug/sparkplug_values.h"

namespace dravink::sparkplug {

namespace {

// Seconds and microseconds to milliseconds: 5 s and 250000 us give 5250. The cast comes before the
// multiplication so that a 32-bit tv_sec cannot overflow.
std::uint64_t poll_ms(const mapdata_entry &e) {
    return static_cast<std::uint64_t>(e.poll_time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(e.poll_time.tv_usec) / 1000;
}

metric node_metric(const char *name, std::uint64_t alias, std::uint32_t type, std::int64_t now) {
    metric m;
    m.name = name;
    m.alias = alias;
    m.datatype = type;
    m.timestamp = static_cast<std::uint64_t>(now);
    return m;
}

metric number_metric(const char *name, std::uint64_t alias, std::uint32_t type, std::uint64_t v,
                     std::int64_t now) {
    metric m = node_metric(name, alias, type, now);
    m.kind = value_kind::long_value;
    m.integer = v;
    return m;
}

}  // namespace

// Wall time is for the timestamps in payloads; waiting times are measured with mono_now_us, which
// a clock change does not disturb.
std::int64_t wall_ms() noexcept {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// With hold_max 0, data that arrives before the node's birth is not queued; only the latest value
// of each metric is kept.
void edge_node::configure(const node_topics &topics, std::uint8_t bdseq, bool wait_for_host,
                          std::size_t hold_max) {
    topics_ = topics;
    bdseq_.store(bdseq, std::memory_order_relaxed);
    wait_for_host_ = wait_for_host;
    hold_max_ = hold_max;
}

// Carries the same bdSeq as the NBIRTH of the connection, which is how a host pairs a death with
// its birth. It has no seq, as Sparkplug leaves that out of NDEATH.
std::vector<std::uint8_t> edge_node::death_payload() const {
    payload p;
    const std::int64_t now = wall_ms();
    p.timestamp = static_cast<std::uint64_t>(now);
    p.metrics.push_back(number_metric("bdSeq", 1, DT_INT64, bdseq(), now));
    std::vector<std::uint8_t> out;
    payload_encode(p, out);
    return out;
}

// Uses seq_ and the shared buffer_, so callers hold mu_, which also keeps the numbers in the order
// of sending. A timestamp is added only where the caller set none, as for DDATA.
void edge_node::publish(const std::string &topic, payload &p, bool with_seq) {
    if (with_seq) p.seq = seq_++;
    if (!p.timestamp) p.timestamp = static_cast<std::uint64_t>(wall_ms());
    if (!payload_encode(p, buffer_)) return;
    mqtt_send_bytes(topic.c_str(), buffer_.data(), buffer_.size(), false);
}

bool edge_node::device_up(const device_node &d) const noexcept {
    if (!d.dev || !d.stats || !mbdevice_connected(*d.dev)) return false;
    // Zero means no successful read yet: a connection alone does not make a device up.
    if (d.stats->last_ok_us.load(std::memory_order_relaxed) == 0) return false;
    const int err = d.stats->last_error.load(std::memory_order_relaxed);
    // A Modbus exception is an answer: the device is there.
    return err == 0 || mbdevice_exception_code(err) != 0;
}

// A device that has just come (back) is born once each of its read entries
// has a value to show, or when that takes longer than its longest poll
// interval: an entry whose reads fail, or an on-change entry whose first read
// equals its zero start, has none until later (it is born null).
bool edge_node::birth_ready(const device_node &d, std::int64_t now_us) const noexcept {
    // The time limit comes first, so one entry that never gets a value cannot hold back the birth
    // of the whole device. Entries without a reader are not waited for.
    if (now_us - d.up_since_us >= d.birth_wait_us) return true;
    for (const device_metric &m : d.metrics)
        if (m.reader && !m.has_value) return false;
    return true;
}

// Births of devices that answer now, deaths of those that stopped.
void edge_node::look_at_devices(std::int64_t now) {
    const std::int64_t mono = mono_now_us();
    for (device_node &d : devices_) {
        if (!device_up(d)) {
            // Its next birth shows only values read after it came back.
            if (d.up_since_us != 0)
                for (device_metric &m : d.metrics) m.has_value = false;
            // Zero marks the device as down, so the wait for its birth starts again from the
            // moment it next answers.
            d.up_since_us = 0;
            if (d.born) device_death(d, now);
            continue;
        }
        if (d.up_since_us == 0) d.up_since_us = mono;
        // The wait counts from up_since_us, not from the connection to the broker. After a
        // reconnect, a device that has long been up is therefore born in the same step as the
        // node.
        if (!d.born && birth_ready(d, mono)) device_birth(d, now);
    }
}

// Announces the node itself. Its aliases 1 to 8 are fixed here, and REBIRTH_ALIAS is the one
// node_command accepts in place of the name.
void edge_node::node_birth(std::int64_t now) {
    payload p;
    p.timestamp = static_cast<std::uint64_t>(now);
    p.metrics.push_back(number_metric("bdSeq", 1, DT_INT64, bdseq(), now));
    metric rebirth = node_metric(REBIRTH_METRIC, REBIRTH_ALIAS, DT_BOOLEAN, now);
    rebirth.kind = value_kind::boolean;
    p.metrics.push_back(rebirth);
    metric version = node_metric("Properties/Software Version", 3, DT_STRING, now);
    version.kind = value_kind::text;
    version.bytes = std::string("dravink ") + DRAVINK_VERSION;
    p.metrics.push_back(version);
    std::uint64_t up = 0;
    for (const device_node &d : devices_) up += device_up(d) ? 1 : 0;
    p.metrics.push_back(number_metric("Gateway/Devices", 4, DT_UINT32, devices_.size(), now));
    p.metrics.push_back(number_metric("Gateway/Devices Up", 5, DT_UINT32, up, now));
    p.metrics.push_back(number_metric("Gateway/Connects", 6, DT_UINT64,
                                      mqtt_counters.connect.load(std::memory_order_relaxed), now));
    const auto counts = mqtt_delivery_counts();
    p.metrics.push_back(
        number_metric("Gateway/Messages Held", 7, DT_UINT64, counts ? counts->buffered : 0, now));
    // Adds the messages pushed out of held_ to those the delivery side dropped. The birth comes
    // before send_held, which zeroes held_dropped_ afterwards.
    p.metrics.push_back(number_metric("Gateway/Messages Dropped", 8, DT_UINT64,
                                      (counts ? counts->dropped : 0) + held_dropped_, now));
    // The numbering restarts with each node birth: NBIRTH carries 0, and the device births and
    // data after it 1, 2 and so on.
    seq_ = 0;
    publish(topics_.node_topic("NBIRTH"), p, true);
    DLOG_WARN("[sparkplug] NBIRTH %s: bdSeq %u, %zu devices", topics_.node.c_str(),
              static_cast<unsigned>(bdseq()), devices_.size());
}

// Lists every metric of the device with name, alias and type, because later DDATA messages
// identify a metric by its alias alone.
void edge_node::device_birth(device_node &d, std::int64_t now) {
    payload p;
    p.timestamp = static_cast<std::uint64_t>(now);
    for (const device_metric &dm : d.metrics) {
        metric m = dm.has_value ? dm.last : metric{};
        m.name = dm.name;
        m.alias = dm.alias;
        m.datatype = dm.datatype;
        m.is_historical = false;
        // Without a value since the device came up, the metric is still announced, as null and
        // with the time of the birth.
        if (!dm.has_value) {
            m.is_null = true;
            m.timestamp = static_cast<std::uint64_t>(now);
        }
        p.metrics.push_back(std::move(m));
    }
    publish(topics_.device_topic("DBIRTH", d.id), p, true);
    d.born = true;
    DLOG_WARN("[sparkplug] DBIRTH %s: %zu metrics", d.label.c_str(), d.metrics.size());
}

void edge_node::device_death(device_node &d, std::int64_t now) {
    payload p;
    p.timestamp = static_cast<std::uint64_t>(now);
    publish(topics_.device_topic("DDEATH", d.id), p, true);
    d.born = false;
    DLOG_WARN("[sparkplug] DDEATH %s: the device does not answer", d.label.c_str());
}

// Runs after the births, since a host can read an alias only once the DBIRTH has defined it.
// Messages go out oldest first and keep the poll times of their metrics; those of a device not
// born at this moment are dropped and counted.
void edge_node::send_held(std::int64_t) {
    std::size_t sent = 0;
    std::size_t lost = 0;
    while (!held_.empty()) {
        held_data h = std::move(held_.front());
        held_.pop_front();
        device_node &d = devices_[h.device];
        if (!d.born) {
            ++lost;
            continue;
        }
        payload p;
        for (metric &m : h.metrics) m.is_historical = true;
        p.metrics = std::move(h.metrics);
        publish(topics_.device_topic("DDATA", d.id), p, true);
        ++sent;
    }
    if (sent || lost || held_dropped_)
        DLOG_WARN(
            "[sparkplug] %zu held messages sent as historical data, %zu of devices not born "
            "dropped, %llu oldest dropped while held",
            sent, lost, static_cast<unsigned long long>(held_dropped_));
    held_dropped_ = 0;
}

void edge_node::entry_data(mapdata_entry *const *entries, int count) noexcept {
    if (!built_.load(std::memory_order_acquire)) return;
    try {
        // The members' metrics, per device, in the order given.
        struct item {
            std::size_t device;
            std::size_t at;
            metric m;
        };
        std::vector<item> out;
        // Values are gathered before the lock is taken, so mu_ is held only for the shared state
        // and the sending.
        for (int i = 0; i < count; ++i) {
            mapdata_entry *e = entries[i];
            if (!e || e->id < 0 || static_cast<std::size_t>(e->id) >= by_entry_.size()) continue;
            // An entry id indexes by_entry_, which gives the device and the metric's place in it;
            // a negative device means the entry has no metric.
            const auto [dev, at] = by_entry_[static_cast<std::size_t>(e->id)];
            if (dev < 0) continue;
            const device_metric &dm =
                devices_[static_cast<std::size_t>(dev)].metrics[static_cast<std::size_t>(at)];
            metric m;
            m.alias = dm.alias;
            m.datatype = dm.datatype;
            m.timestamp = poll_ms(*e);
            entry_metric_value(e, m);
            out.push_back(
                {static_cast<std::size_t>(dev), static_cast<std::size_t>(at), std::move(m)});
        }
        const std::lock_guard<std::mutex> lock(mu_);
        std::map<std::size_t, std::vector<metric>> per_device;
        for (auto &[dev, at, m] : out) {
            device_metric &dm = devices_[dev].metrics[at];
            // Copied before m is moved into the message below. The copy is made whether or not
            // anything is sent, so a later DBIRTH can show it.
            dm.last = m;
            dm.has_value = true;
            // Data messages name the metric by alias alone. Its type stays:
            // the reference payload library cannot read a value without it.
            per_device[dev].push_back(std::move(m));
        }
        for (auto &[dev, metrics] : per_device) {
            device_node &d = devices_[dev];
            // Data goes out only when both node and device are born. With the node born and the
            // device not, nothing is queued: dm.last holds the value for the coming DBIRTH.
            if (node_born_ && d.born) {
                payload p;
                p.metrics = std::move(metrics);
                publish(topics_.device_topic("DDATA", d.id), p, true);
            } else if (hold_max_ > 0 && !node_born_) {
                // The oldest message makes room for the newest: with hold_max_ at 2, a third
                // message removes the first and held_dropped_ becomes 1.
                if (held_.size() >= hold_max_) {
                    held_.pop_front();
                    ++held_dropped_;
                }
                held_.push_back({dev, std::move(metrics)});
            }
        }
    } catch (const std::exception &) {
        // No memory for this message: it is not sent; the next one is.
    }
}

// One pass of the state machine, to be called repeatedly. The new session is noted before the
// connection test, so births fall due even if the session number changed while disconnected.
void edge_node::step(std::uint64_t session, bool connected) noexcept {
    if (!built_.load(std::memory_order_acquire)) return;
    try {
        const std::lock_guard<std::mutex> lock(mu_);
        if (session != session_seen_) {
            // A new connection: every birth again, and with a primary host
            // only after its STATE in this session says it is online.
            session_seen_ = session;
            node_born_ = false;
            host_online_ = false;
        }
        if (!connected || session == 0) {
            node_born_ = false;
            return;
        }
        const std::int64_t now = wall_ms();
        // Handled only while connected, so a request made during an outage stays set until a pass
        // that can act on it.
        if (rebirth_due_) {
            rebirth_due_ = false;
            node_born_ = false;
        }
        if (!node_born_) {
            // Without the host nothing is born, and entry_data goes on holding data in the
            // meantime.
            if (wait_for_host_ && !host_online_) return;
            // A node birth voids all device births on the host's side, so each device must be
            // announced again. The order below is fixed: NBIRTH, then the DBIRTHs, then the held
            // data.
            for (device_node &d : devices_) d.born = false;
            node_birth(now);
            node_born_ = true;
            look_at_devices(now);
            send_held(now);
            return;
        }
        look_at_devices(now);
    } catch (const std::exception &) {
        // Tried again at the next pass.
    }
}

// Clears the flag at once instead of at the next step, so data arriving in between is held, if
// holding is on, and not sent.
void edge_node::session_lost() noexcept {
    const std::lock_guard<std::mutex> lock(mu_);
    node_born_ = false;
}

void edge_node::rebirth() noexcept {
    const std::lock_guard<std::mutex> lock(mu_);
    rebirth_due_ = true;
}

bool edge_node::host_state(bool online, std::uint64_t timestamp) noexcept {
    const std::lock_guard<std::mutex> lock(mu_);
    // An older STATE than the latest one seen is stale (3.0: by timestamp).
    if (timestamp != 0 && timestamp < host_timestamp_) return false;
    host_timestamp_ = timestamp;
    // Only the change to online calls for births; a repeated online state leaves the current ones
    // standing.
    if (online && !host_online_) {
        host_online_ = true;
        node_born_ = false;  // births for the host that came (back)
    } else if (!online) {
        host_online_ = false;
        // When the node does not wait for a host, its going offline leaves births and data
        // running.
        if (wait_for_host_) node_born_ = false;
    }
    return true;
}

// Sends the NDEATH directly and not through publish, so no seq is used up. Clearing node_born_
// under the same lock keeps entry_data from sending data after the death.
void edge_node::publish_death() noexcept {
    try {
        const std::lock_guard<std::mutex> lock(mu_);
        const std::vector<std::uint8_t> death = death_payload();
        mqtt_send_bytes(topics_.node_topic("NDEATH").c_str(), death.data(), death.size(), false);
        node_born_ = false;
    } catch (const std::exception &) {
    }
}

}  // namespace dravink::sparkplug
