#include "mqtt/mqtt_delivery.h"

#include <mosquitto.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "base/log.h"
#include "hold/holder_choice.h"
#include "hold/send_window.h"
#include "mqtt/mqtt_conn_state.h"
#include "mqtt/mqtt_step.h"

namespace {

using dravink::library_answer;

constexpr auto relaxed = std::memory_order_relaxed;

// The client handle of mqtt_client.h, borrowed from the set-up to the stop.
std::atomic<mosquitto *> client{nullptr};

library_answer answer_of(int rc) noexcept {
    if (rc == MOSQ_ERR_SUCCESS) return library_answer::queued;
    if (rc == MOSQ_ERR_NO_CONN) return library_answer::not_connected;
    return rc == MOSQ_ERR_CONN_LOST ? library_answer::connection_lost : library_answer::refused;
}

dravink::library_result library_publish(const char *topic, const char *payload, std::size_t len,
                                        int qos, bool retain) noexcept {
    if (len > static_cast<std::size_t>(INT_MAX))
        return {MOSQ_ERR_PAYLOAD_SIZE, library_answer::refused};
    int mid = 0;
    const int rc = mosquitto_publish(client.load(relaxed), &mid, topic, static_cast<int>(len),
                                     payload, qos, retain);
    return {rc, answer_of(rc), mid};
}

void report(const dravink::send_result &r) {
    // Taken before anything else can change errno, which the text of a
    // system error comes from.
    const char *reason = mosquitto_strerror(r.rc);
    mqtt_conn_state_write(r.rc);
    if (!r.taken) DLOG_ERROR("[mqtt] publisher send: %s", reason);
}

constexpr dravink::send_window_setup no_client{
    .publish = library_publish, .wake = mqtt_step_wake, .report = report};

constinit dravink::send_window window(no_client);
// Null before the set-up and after the stop: messages then go straight to
// the library, which refuses them without a client.
std::atomic<const dravink::holder *> chosen{nullptr};
// What a reload's stop handed over, for the next set-up. Main thread only.
dravink::held_carry carried;

// Any thread: libmosquitto (2.0.11) is built with threading support and the
// client is marked threaded, so mosquitto_publish only queues the packet
// under the library's locks and the network step (mqtt/mqtt_step.h) writes
// it; the holder keeps the order of held messages with a lock of its own.
int send_bytes(const char *topic, const char *payload, std::size_t len, bool retain) {
    const dravink::holder *h = chosen.load(relaxed);
    const dravink::send_result r =
        h ? h->send(topic, payload, len, retain) : window.publish(topic, payload, len, retain);
    window.report(r);
    // A held message, or a QoS 1/2 message the library queued while not
    // connected, is sent later: not a failure.
    return r.taken ? 0 : r.rc;
}

int send_message(const char *topic, const char *payload, bool retain) {
    if (!topic || !payload || !*topic) return 0;
    return send_bytes(topic, payload, std::strlen(payload), retain);
}

}  // namespace

void mqtt_delivery_setup(mosquitto *mosq, const cfg_info &cfg) {
    client.store(mosq, relaxed);
    dravink::send_window_setup s = no_client;
    s.qos = cfg.mqtt_qos;
    s.retain_all = cfg.mqtt_retain != 0;
    s.acknowledged = mosq && cfg.mqtt_qos > 0;
    window.setup(s);
    mqtt_delivery_choose(cfg);
    if (const dravink::holder *h = chosen.load(relaxed)) h->take_over(&carried);
    carried = {};
}

void mqtt_delivery_choose(const cfg_info &cfg) {
    chosen.store(dravink::holder_choose(&window, cfg), relaxed);
}

int mqtt_send(const char *topic, const char *payload) {
    return send_message(topic, payload, false);
}

int mqtt_send_retained(const char *topic, const char *payload) {
    return send_message(topic, payload, true);
}

int mqtt_send_bytes(const char *topic, const void *payload, std::size_t len, bool retain) {
    if (!topic || !payload || !*topic) return 0;
    return send_bytes(topic, static_cast<const char *>(payload), len, retain);
}

void mqtt_delivery_session(bool up) noexcept {
    window.session(up);
}

void mqtt_delivery_acked(int mid) noexcept {
    window.acked(mid);
}

void mqtt_delivery_flush() {
    if (const dravink::holder *h = chosen.load(relaxed)) h->flush();
}

bool mqtt_delivery_pending() {
    const dravink::holder *h = chosen.load(relaxed);
    return h && h->pending();
}

void mqtt_delivery_stop() {
    if (const dravink::holder *h = chosen.exchange(nullptr, relaxed)) h->stop();
    client.store(nullptr, relaxed);
}

void mqtt_delivery_hand_over() {
    if (const dravink::holder *h = chosen.exchange(nullptr, relaxed)) h->hand_over(&carried);
    client.store(nullptr, relaxed);
}

std::optional<dravink::hold_counts> mqtt_delivery_counts() noexcept {
    const dravink::holder *h = chosen.load(relaxed);
    return h ? h->counts() : std::nullopt;
}
