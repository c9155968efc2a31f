#include "mqtt/mqtt_delivery.h"

#include <mosquitto.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <new>
#include <string>

#include "base/log.h"
#include "config/config.h"
#include "hold/message_queue.h"
#include "mqtt/mqtt_buffer.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_conn_state.h"
#include "mqtt/mqtt_step.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Set by the callbacks on the main thread, read by every publisher.
std::atomic<bool> session_up{false};
// Messages of ours the library holds unacknowledged (QoS 1/2). Counted up
// when the library takes one, down by the publish callback.
std::atomic<std::int64_t> in_library{0};

// The outbox and what goes with it; under lock. It is also held while a
// message is handed to the library, so that messages reach the broker in the
// order of the calls; the library's own locks and the log's mutex (a leaf:
// nothing is taken under it) are then taken inside it. Nothing run under
// those ever takes this lock (the callbacks only touch the atomics above), so
// no cycle can form. The state file is written after it is released.
std::mutex lock;
dravink::message_queue outbox(static_cast<std::size_t>(CFG_MQTT_QUEUE_MAX_DEFAULT),
                              dravink::HOLD_MAX_BYTES);
unsigned long long outage_dropped = 0;  // since the last outage line

bool holding_qos() {
    return g_cfg.mqtt_qos > 0;
}

// Hands one message to the library. A QoS 1/2 message refused with "not
// connected" is queued by the library all the same (it sends it after the
// next connect), so it counts as taken. Caller holds lock for QoS 1/2, so
// that the order of messages is the order of calls.
mqtt_delivery_result publish_now(const char *topic, const char *payload, std::size_t len,
                                 bool retain) {
    return mqtt_delivery_publish(topic, payload, len, retain || g_cfg.mqtt_retain != 0);
}

bool library_has_room() {
    return session_up.load(relaxed) && in_library.load(relaxed) < MQTT_LIBRARY_WINDOW;
}

}  // namespace

mqtt_delivery_result mqtt_delivery_publish(const char *topic, const char *payload, std::size_t len,
                                           bool retain) {
    if (len > static_cast<std::size_t>(INT_MAX)) return {true, MOSQ_ERR_PAYLOAD_SIZE, false};
    const int rc = mosquitto_publish(g_mosq.get(), nullptr, topic, static_cast<int>(len), payload,
                                     g_cfg.mqtt_qos, retain);
    // The packet is queued; the main thread writes it.
    if (rc == MOSQ_ERR_SUCCESS) mqtt_step_wake();
    bool taken = rc == MOSQ_ERR_SUCCESS;
    if (holding_qos() && rc == MOSQ_ERR_NO_CONN) taken = true;
    if (holding_qos() && taken) in_library.fetch_add(1, relaxed);
    return {true, rc, taken};
}

bool mqtt_delivery_session_up() noexcept {
    return session_up.load(relaxed);
}

bool mqtt_delivery_room() noexcept {
    return holding_qos() ? library_has_room() : session_up.load(relaxed);
}

std::int64_t mqtt_delivery_unacked() noexcept {
    return in_library.load(relaxed);
}

void mqtt_delivery_report(const mqtt_delivery_result &r) {
    if (!r.called) return;
    // Taken before anything else can change errno, which the text of a
    // system error comes from.
    const char *reason = mosquitto_strerror(r.rc);
    mqtt_conn_state_write(r.rc);
    if (!r.taken) DLOG("[mqtt] publisher send: %s", reason);
}

void mqtt_delivery_setup(std::int32_t max_messages) {
    std::lock_guard guard(lock);
    outbox.clear();
    outbox = dravink::message_queue(static_cast<std::size_t>(max_messages < 0 ? 0 : max_messages),
                                    dravink::HOLD_MAX_BYTES);
    outage_dropped = 0;
    in_library.store(0, relaxed);
    session_up.store(false, relaxed);
}

mqtt_delivery_result mqtt_delivery_send(const char *topic, const char *payload, std::size_t len,
                                        bool retain) {
    if (mqtt_buffer_enabled()) return mqtt_buffer_send(topic, payload, len, retain);
    if (!holding_qos() || !g_mosq) return publish_now(topic, payload, len, retain);
    std::lock_guard guard(lock);
    if (outbox.empty() && library_has_room()) return publish_now(topic, payload, len, retain);
    try {
        outage_dropped += outbox.push({topic, std::string(payload, len), retain});
    } catch (const std::bad_alloc &) {
        ++outage_dropped;
    }
    return {false, MOSQ_ERR_SUCCESS, true};
}

void mqtt_delivery_session(bool up) noexcept {
    session_up.store(up, relaxed);
}

void mqtt_delivery_acked() noexcept {
    // Never below zero: QoS 0 completions are reported too.
    std::int64_t n = in_library.load(relaxed);
    while (n > 0 && !in_library.compare_exchange_weak(n, n - 1, relaxed)) {
    }
}

void mqtt_delivery_flush() {
    if (mqtt_buffer_enabled()) return mqtt_buffer_flush();
    if (!holding_qos() || !g_mosq) return;
    mqtt_delivery_result last{false, MOSQ_ERR_SUCCESS, true};
    unsigned long long dropped = 0;
    std::size_t limit = 0;
    {
        std::lock_guard guard(lock);
        dravink::held_message m;
        while (library_has_room() && outbox.pop(&m)) {
            last = publish_now(m.topic.c_str(), m.payload.data(), m.payload.size(), m.retain);
            if (!last.taken) break;  // dropped; reported below
        }
        if (outbox.empty() && session_up.load(relaxed) && outage_dropped > 0) {
            dropped = outage_dropped;
            limit = outbox.max_messages();
            outage_dropped = 0;
        }
    }
    mqtt_delivery_report(last);
    if (dropped > 0)
        DLOG("[mqtt] broker away: %llu queued messages dropped, oldest first (mqtt_queue_max=%zu)",
             dropped, limit);
}

bool mqtt_delivery_pending() {
    if (!session_up.load(relaxed)) return false;
    if (mqtt_buffer_enabled() && mqtt_buffer_pending()) return true;
    if (in_library.load(relaxed) > 0) return true;
    std::lock_guard guard(lock);
    return !outbox.empty();
}

void mqtt_delivery_stop() {
    mqtt_buffer_stop();
    std::size_t left = 0;
    unsigned long long dropped = 0;
    {
        std::lock_guard guard(lock);
        left = outbox.clear() + static_cast<std::size_t>(in_library.exchange(0, relaxed));
        dropped = outage_dropped;
        outage_dropped = 0;
    }
    if (left > 0 || dropped > 0)
        DLOG("[mqtt] stop: %zu queued messages not delivered (%llu dropped before, oldest first)",
             left, dropped);
}
