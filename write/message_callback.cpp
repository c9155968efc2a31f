#include "write/message_callback.h"

#include <mosquitto.h>

#include "base/log.h"
#include "config/config.h"
#include "mqtt/mqtt_counters.h"
#include "mqtt/topic_list.h"
#include "write/write2mb.h"

namespace {

// A message counts as matched only when its topic is itself a listed topic:
// one that arrived through a wildcard subscription counts as "(Other)".
bool listed_topic_matches(const char *topic) {
    const topic_node *node = topic_list_find(topic);
    if (!node) return false;
    bool result = false;
    if (mosquitto_topic_matches_sub(node->topic, topic, &result) != MOSQ_ERR_SUCCESS) return false;
    return result;
}

void log_arrival(const mosquitto_message &msg, bool matched) {
    // The library gives a null payload for an empty message.
    const char *payload = msg.payload ? static_cast<const char *>(msg.payload) : "";
    const int len = msg.payload ? msg.payloadlen : 0;
    if (matched) {
        DLOG("[mqtt] got message '%.*s' for topic '%s'", len, payload, msg.topic);
    } else {
        DLOG("[mqtt] (Other) got message '%.*s' for topic '%s'", len, payload, msg.topic);
    }
}

}  // namespace

void message_callback(mosquitto *, void *userdata, const mosquitto_message *msg) noexcept {
    auto *counters = static_cast<mqtt_counter_set *>(userdata);
    if (!counters || !msg) return;
    counters->msgs.fetch_add(1, std::memory_order_relaxed);
    if (!msg->topic) return;
    const bool matched = listed_topic_matches(msg->topic);
    // With custom messages enabled the inbound templates own these messages
    // and the JSON write path stays silent.
    if (g_cfg.cust_msg_enable) return;
    log_arrival(*msg, matched);
    write2mb(msg->topic, static_cast<const char *>(msg->payload), msg->payloadlen);
}
