// The daemon's one MQTT client on libmosquitto.
//
// Created, configured and first connected by main on the main thread
// (mqtt_init, mqtt_connect); the main loop (mqtt_loop.h) then drives it.
// mqtt_send, the one publishing operation of every other subsystem, is
// declared in mqtt/mqtt_delivery.h.
#pragma once

#include <atomic>
#include <memory>

#include "config/config.h"
#include "mqtt/mqtt_delivery.h"
#include "mqtt/mqtt_inbound.h"

struct mosquitto;

namespace dravink {
struct mosq_deleter {
    void operator()(mosquitto *m) const noexcept;
};
using mosq_ptr = std::unique_ptr<mosquitto, mosq_deleter>;
}  // namespace dravink

// The client handle: null until mqtt_init, and null again when creation
// failed (every later library call then fails and the main loop retries).
// Set and reset only on the main thread, while no other thread uses it.
extern dravink::mosq_ptr g_mosq;

// 1 when "mqtt_ssltls" asks for TLS and TLS could not be set up: the client
// then never connects at all, so nothing goes to the broker in the clear.
extern std::atomic<int> mqtt_tls_blocked;

// 1 when the configuration gives credentials (mqtt_anonymous=0 and a user
// name) that the MQTT library refuses to send (a user name that is not
// UTF-8 or holds a control character such as a tab, a password longer than
// MQTT carries): the client then never connects, rather than connecting
// without them. Said once, at mqtt_init.
extern std::atomic<int> mqtt_credentials_blocked;

// The client must not connect: TLS-blocked or credentials-blocked. Any thread.
bool mqtt_client_blocked() noexcept;

// Logs "[cfg] mqtt broker host=..., port=..., security=..., tls=..." for cfg.
void mqtt_log_settings(const cfg_info &cfg);

// Creates g_mosq from cfg: client identifier, clean session, mqtt_counters as
// user data, credentials unless anonymous, TLS, the seven callbacks, with
// on_message receiving every message (mqtt_callbacks.h). Failures are logged
// and leave the client as far as it got; start-up goes on. Main thread,
// before any other thread starts (again after mqtt_close_for_reload). cfg must outlive the client
// (the library copies the texts it keeps).
void mqtt_init(const cfg_info &cfg, mqtt_message_handler on_message);

// The first connection: only when the client exists, the host is given and
// the client is not blocked (mqtt_client_blocked). Records the result in the connection-state
// file and logs a failure; the main loop retries. Main thread.
void mqtt_connect(const cfg_info &cfg);

// Subscribes every topic of topic_list, in order, with QoS "mqtt_qos";
// results are ignored. Main thread, from the main loop only.
void mqtt_subscribe_all();

// Shutdown: while the broker is there, publishes the retained "offline"
// status (mqtt/mqtt_status.h), gives held and unacknowledged QoS 1/2
// messages a quarter of a second to be delivered, disconnects cleanly (the
// broker sees a DISCONNECT, the disconnect callback logs it; at most another
// quarter of a second, whatever the broker still sends), destroys g_mosq
// (when it exists), logs what was never delivered, then releases the
// library. Received messages are no longer handed on. Main thread, after
// every other user of the client stopped.
void mqtt_close();

// A reload's end of the client: as mqtt_close, but what is held is handed
// over to the client mqtt_init makes next (mqtt_delivery_hand_over) and the
// library stays set up. Main thread, after every other user of the client
// stopped.
void mqtt_close_for_reload();
