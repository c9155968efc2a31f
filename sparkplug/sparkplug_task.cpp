// The Sparkplug task and the lifecycle's calls: the edge node's one
// instance, the hooks that feed it, and the thread that runs its life cycle
// (births after a connection, DBIRTH and DDEATH as devices come and go).
#include <mosquitto.h>

#include <atomic>

#include "base/flag_task.h"
#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/notice.h"
#include "base/paths.h"
#include "config/run_dir.h"
#include "engine/mbengine.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"
#include "mqtt/mqtt_session.h"
#include "mqtt/topic_list.h"
#include "sparkplug/sparkplug.h"
#include "sparkplug/sparkplug_bdseq.h"
#include "sparkplug/sparkplug_commands.h"
#include "sparkplug/sparkplug_node.h"

namespace dravink {

namespace {

using namespace sparkplug;

constexpr auto relaxed = std::memory_order_relaxed;
// How often the task looks at the devices; a new connection, a command or
// a STATE wakes it at once.
constexpr std::int64_t LOOK_PERIOD_US = 250000;

edge_node node;
flag_task task;
std::atomic<bool> enabled{false};
// Accepted connections so far, and whether one is up now, as the session
// hooks tell (g_mqtt_connected is set before the connect callback's hooks
// run, and also for a refused connection).
std::atomic<std::uint64_t> sessions{0};
std::atomic<bool> live{false};
// Set at the clean stop: its disconnect is not a new connection's.
std::atomic<bool> stopping{false};
// The subscribed topics: topic_list borrows them until shutdown.
std::string ncmd_topic, dcmd_topic, host_topic;

void set_will(mosquitto *mosq) noexcept {
    try {
        const std::vector<std::uint8_t> death = node.death_payload();
        const std::string topic = node.topics().node_topic("NDEATH");
        const int rc = mosquitto_will_set(mosq, topic.c_str(), static_cast<int>(death.size()),
                                          death.data(), 1, false);
        if (rc != MOSQ_ERR_SUCCESS)
            DLOG_ERROR("[sparkplug] NDEATH will on '%s' refused: %s", topic.c_str(),
                       mosquitto_strerror(rc));
    } catch (const std::exception &) {
    }
}

void session_up() noexcept {
    sessions.fetch_add(1, relaxed);
    live.store(true, relaxed);
    flag_changed();
}

// Every new connection takes the next bdSeq, kept for a restart at once.
void session_down() noexcept {
    live.store(false, relaxed);
    node.session_lost();
    if (stopping.load(relaxed)) return;
    const auto next = static_cast<std::uint8_t>(node.bdseq() + 1);
    node.set_bdseq(next);
    bdseq_keep(run_dir_fd(), next);
    flag_changed();
}

void session_stopping() noexcept {
    stopping.store(true, relaxed);
    node.publish_death();
}

constexpr mqtt_session_hooks hooks{
    .will = set_will, .up = session_up, .down = session_down, .stopping = session_stopping};

void entry_publish(mapdata_entry *entry) {
    node.entry_data(&entry, 1);
}

void group_publish(mapdata_entry *const *members, int count) noexcept {
    node.entry_data(members, count);
}

void run() {
    for (;;) {
        const std::uint64_t seen = flag_changes();
        if (task.stop_requested()) return;
        node.step(sessions.load(relaxed), live.load(relaxed));
        flag_wait(seen, LOOK_PERIOD_US);
    }
}

}  // namespace

bool sparkplug_enabled() noexcept {
    return enabled.load(relaxed);
}

void sparkplug_configure(cfg_info &cfg) noexcept {
    // Again at a reload, with every thread that publishes stopped: settings
    // without a group id turn the node off.
    stopping.store(false, relaxed);
    if (!cfg_sparkplug_enabled(cfg)) {
        if (enabled.exchange(false, relaxed)) mqtt_session.store(nullptr, relaxed);
        return;
    }
    try {
        if (cfg.cust_msg_enable) {
            log_notice(
                "[cfg] cust_msg_enable=1 is ignored: Sparkplug B (sparkplug_group_id) "
                "publishes instead");
            cfg.cust_msg_enable = 0;
        }
        node_topics t;
        t.group = sparkplug_id(*cfg.sparkplug_group_id);
        const cfg_text &node_id =
            cfg_given(cfg.sparkplug_edge_node_id) ? cfg.sparkplug_edge_node_id : cfg.mqtt_clientid;
        t.node = sparkplug_id(cfg_given(node_id) ? *node_id : std::string("dravink"));
        const std::uint8_t bdseq = bdseq_next_start(run_dir_fd());
        if (!bdseq_keep(run_dir_fd(), bdseq))
            DLOG_WARN("[sparkplug] bdSeq cannot be kept in %s%s: a restart begins at 0 again",
                      paths::run_dir, paths::sparkplug_bdseq_name);
        const bool host = cfg_given(cfg.sparkplug_primary_host);
        node.configure(
            t, bdseq, host,
            cfg_buffer_enabled(cfg) ? static_cast<std::size_t>(cfg_buffer_bound(cfg)) : 0);
        ncmd_topic = t.ncmd();
        dcmd_topic = t.dcmd_all();
        topic_list_add(ncmd_topic.c_str());
        topic_list_add(dcmd_topic.c_str());
        if (host) {
            host_topic = state_topic(sparkplug_id(*cfg.sparkplug_primary_host));
            topic_list_add(host_topic.c_str());
        }
        DLOG_WARN("[sparkplug] edge node %s/%s/%s, bdSeq %u%s%s", NAMESPACE, t.group.c_str(),
                  t.node.c_str(), static_cast<unsigned>(bdseq),
                  host ? ", births wait for the STATE of " : "", host ? host_topic.c_str() : "");
        mb_recv_extension.store(entry_publish, relaxed);
        mb_group_send.store(group_publish, relaxed);
        mqtt_session.store(&hooks, relaxed);
        enabled.store(true, relaxed);
    } catch (const std::exception &) {
        DLOG_ERROR("[sparkplug] no memory: Sparkplug B is off");
    }
}

void sparkplug_prepare() noexcept {
    if (!enabled.load(relaxed)) return;
    try {
        node.build(mapdata_head);
    } catch (const std::exception &) {
        DLOG_ERROR("[sparkplug] no memory for the metric table");
        enabled.store(false, relaxed);
    }
}

void sparkplug_start() noexcept {
    if (!enabled.load(relaxed)) return;
    node.attach(g_mbengine.device_head);
    if (!task.start(run)) DLOG_ERROR("[sparkplug] task not started: no thread");
}

void sparkplug_stop() noexcept {
    task.stop();
}

}  // namespace dravink

namespace dravink {

bool sparkplug_inbound(const mqtt_inbound &msg) noexcept {
    if (!enabled.load(relaxed)) return false;
    const auto *data = reinterpret_cast<const std::uint8_t *>(msg.payload);
    const std::size_t len =
        msg.payload && msg.payloadlen > 0 ? static_cast<std::size_t>(msg.payloadlen) : 0;
    try {
        if (ncmd_topic == msg.topic) {
            node_command(node, data, len);
        } else if (!host_topic.empty() && host_topic == msg.topic) {
            host_state_message(node, msg.payload, len);
        } else if (const std::string device = dcmd_device(node.topics(), msg.topic);
                   !device.empty()) {
            device_command(node, device, data, len);
        } else {
            return false;
        }
    } catch (const std::exception &) {
        return true;
    }
    flag_changed();
    return true;
}

}  // namespace dravink
