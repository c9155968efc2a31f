#include "mqtt/mqtt_callbacks.h"

#include <mosquitto.h>

#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/log.h"
#include "mqtt/mqtt_conn_state.h"
#include "mqtt/mqtt_counters.h"
#include "mqtt/mqtt_delivery.h"
#include "mqtt/mqtt_session.h"
#include "mqtt/mqtt_status.h"
#include "mqtt/mqtt_tls.h"
#include "mqtt/topic_list.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Set before the main loop runs and used only inside it, on the main thread.
mqtt_message_handler message_handler = nullptr;
// Main thread only: the callbacks write it, the main loop reads it.
bool accepted = false;
// The listed topics were subscribed in the accepted connection: once per
// session, however often the loop is entered (it is again after a refused
// reload), since a broker sends its retained messages again on every
// subscription, and a retained write request would be written again.
bool subscribed = false;
// The broker's CONNACK code for the current connection, -1 while none came
// (main thread only): what the disconnect line says of the connection.
int connack_code = -1;

// A message counts as listed only when its topic is itself a listed topic:
// one that arrived through a wildcard subscription does not.
bool listed_topic_matches(const char *topic) {
    const topic_node *node = topic_list_find(topic);
    if (!node) return false;
    bool result = false;
    if (mosquitto_topic_matches_sub(node->topic, topic, &result) != MOSQ_ERR_SUCCESS) return false;
    return result;
}

mqtt_counter_set *counters_of(void *userdata) {
    return static_cast<mqtt_counter_set *>(userdata);
}

// Both ends of a connection count, set the flag, rewrite the state file and
// log the code in the readings libmosquitto has for it. The connect
// callback's code is the broker's CONNACK answer; the disconnect callback's
// is the library's own result (7: the connection was lost), which read as a
// CONNACK answer says "Connection Refused: unknown reason": there the
// CONNACK reading is the broker's answer to the connection that ended
// ("Connection Accepted." for one that was up), or says that none came.
void connection_changed(std::atomic<std::uint64_t> &counter, bool connected, int code) noexcept {
    const auto n = counter.fetch_add(1, relaxed) + 1;
    g_mqtt_connected.store(connected ? 1 : 0, relaxed);
    dravink::flag_changed();
    mqtt_conn_state_write(code);
    const char *answer = connected          ? mosquitto_connack_string(code)
                         : connack_code < 0 ? "No CONNACK received."
                                            : mosquitto_connack_string(connack_code);
    DLOG_WARN("[mqtt] %s. (%llu) [%d][%s][%s][%s]", connected ? "connected" : "disconnected",
              static_cast<unsigned long long>(n), code, mosquitto_reason_string(code), answer,
              mosquitto_strerror(code));
}

}  // namespace

void connect_cb(mosquitto *, void *userdata, int code) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c) return;
    // Only an accepted connection takes held messages.
    accepted = code == 0;
    subscribed = false;
    connack_code = code;
    if (code == 0) mqtt_delivery_session(true);
    connection_changed(c->connect, true, code);
    if (code == 0) mqtt_status_connected();
    if (const mqtt_session_hooks *h = mqtt_session.load(relaxed); h && h->up && code == 0) h->up();
}

void disconnect_cb(mosquitto *mosq, void *userdata, int code) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c) return;
    accepted = false;
    subscribed = false;
    mqtt_delivery_session(false);
    connection_changed(c->disconnected, false, code);
    connack_code = -1;
    if (const mqtt_session_hooks *h = mqtt_session.load(relaxed)) {
        if (h->down) h->down();
        if (h->will && mosq) h->will(mosq);
    }
}

void publish_cb(mosquitto *, void *userdata, int mid) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c) return;
    c->published.fetch_add(1, relaxed);
    mqtt_delivery_acked(mid);
}

void subscribe_cb(mosquitto *, void *userdata, int mid, int qos_count, const int *) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c) return;
    c->subscribed.fetch_add(1, relaxed);
    DLOG("[mqtt] %s(), mid:%d, qos_count:%d", "subscribe_cb", mid, qos_count);
    DLOG("[mqtt] %s(), connect:%llu, msgs:%llu, disconnected:%llu, subscribed:%llu", "subscribe_cb",
         counter_value(c->connect), counter_value(c->msgs), counter_value(c->disconnected),
         counter_value(c->subscribed));
}

void unsubscribe_cb(mosquitto *, void *userdata, int) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c) return;
    c->unsubscribed.fetch_add(1, relaxed);
    DLOG("[mqtt] %s(), connect:%llu, msgs:%llu, disconnected:%llu, unsubscribed:%llu",
         "unsubscribe_cb", counter_value(c->connect), counter_value(c->msgs),
         counter_value(c->disconnected), counter_value(c->unsubscribed));
}

void mqtt_log_callback(mosquitto *mosq, void *userdata, int level, const char *text) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c || !text) return;
    // Errors say why TLS failed; they are not counted with the debug lines.
    if (level == MOSQ_LOG_ERR) {
        mqtt_tls_library_error(mosq, text);
        return;
    }
    if (level != MOSQ_LOG_DEBUG) return;
    c->logged.fetch_add(1, relaxed);
    DLOG("[mqtt] connect:%llu, published:%llu, loged:%llu, level:%d, str:%s",
         counter_value(c->connect), counter_value(c->published), counter_value(c->logged), level,
         text);
}

void message_callback(mosquitto *, void *userdata, const mosquitto_message *msg) noexcept {
    mqtt_counter_set *c = counters_of(userdata);
    if (!c || !msg) return;
    c->msgs.fetch_add(1, relaxed);
    if (!msg->topic) return;
    const mqtt_inbound in{msg->topic, static_cast<const char *>(msg->payload), msg->payloadlen,
                          listed_topic_matches(msg->topic)};
    if (message_handler) message_handler(in);
}

bool mqtt_connection_accepted() noexcept {
    return accepted;
}

bool mqtt_subscription_due() noexcept {
    if (!accepted || subscribed) return false;
    subscribed = true;
    return true;
}

void mqtt_callbacks_set(mosquitto *mosq, mqtt_message_handler on_message) {
    message_handler = on_message;
    // The library formats each of its debug lines (one per packet) into a
    // fresh buffer, but only for a callback that is set: with logging off,
    // where the line and the count would go nowhere, there is none.
    if (g_log.load(std::memory_order_relaxed)) mosquitto_log_callback_set(mosq, mqtt_log_callback);
    mosquitto_connect_callback_set(mosq, connect_cb);
    mosquitto_disconnect_callback_set(mosq, disconnect_cb);
    mosquitto_publish_callback_set(mosq, publish_cb);
    mosquitto_message_callback_set(mosq, message_callback);
    mosquitto_subscribe_callback_set(mosq, subscribe_cb);
    mosquitto_unsubscribe_callback_set(mosq, unsubscribe_cb);
}
