/*
 * Splits the "online" message between the connect callback, which only raises online_due, and the
 * flush after the network step, which takes the flag and publishes. The will takes its topic from
 * the cfg it is given, the later messages from g_cfg.
 */
#include "mqtt/mqtt_status.h"

#include <mosquitto.h>

#include <atomic>
#include <cstring>

#include "base/flags.h"
#include "base/log.h"
#include "mqtt/mqtt_delivery.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

std::atomic<bool> online_due{false};

const char *status_topic() {
    return cfg_given(g_cfg.status_topic) ? g_cfg.status_topic->c_str() : nullptr;
}

}  // namespace

void mqtt_status_will(mosquitto *mosq, const cfg_info &cfg) noexcept {
    online_due.store(false, relaxed);
    if (!mosq || !cfg_given(cfg.status_topic)) return;
    const char *topic = cfg.status_topic->c_str();
    const int rc =
        mosquitto_will_set(mosq, topic, static_cast<int>(std::strlen(MQTT_STATUS_OFFLINE)),
                           MQTT_STATUS_OFFLINE, cfg.mqtt_qos, true);
    if (rc != MOSQ_ERR_SUCCESS)
        DLOG_ERROR("[mqtt] status will on '%s' refused: %s", topic, mosquitto_strerror(rc));
}

void mqtt_status_connected() noexcept {
    if (status_topic()) online_due.store(true, relaxed);
}

void mqtt_status_flush() noexcept {
    // Test and clear are one operation, so a raised flag is used up by a single flush.
    if (!online_due.exchange(false, relaxed)) return;
    if (const char *topic = status_topic()) mqtt_send_retained(topic, MQTT_STATUS_ONLINE);
}

void mqtt_status_offline() noexcept {
    const char *topic = status_topic();
    if (!topic || !g_mqtt_connected.load(relaxed)) return;
    // Drops an "online" still due, which a later flush would otherwise publish over the retained
    // "offline".
    online_due.store(false, relaxed);
    mqtt_send_retained(topic, MQTT_STATUS_OFFLINE);
}
