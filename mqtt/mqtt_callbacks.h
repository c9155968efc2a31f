// The MQTT client's callbacks. libmosquitto calls them on the main thread
// from inside the network step (the log callback also from a thread that
// publishes); the user data is mqtt_counters, and each callback does nothing
// when it is null. None of them subscribes, publishes or reconnects: the main
// loop does all of that.
#pragma once

#include "mqtt/mqtt_inbound.h"

struct mosquitto;
struct mosquitto_message;

// Counts the connect and records the broker's answer; sets g_mqtt_connected
// even for a refused connection (only a disconnect clears it).
void connect_cb(mosquitto *mosq, void *userdata, int code) noexcept;
// Counts the disconnect, clears g_mqtt_connected, records the code.
void disconnect_cb(mosquitto *mosq, void *userdata, int code) noexcept;
void publish_cb(mosquitto *mosq, void *userdata, int mid) noexcept;
void subscribe_cb(mosquitto *mosq, void *userdata, int mid, int qos_count,
                  const int *granted_qos) noexcept;
void unsubscribe_cb(mosquitto *mosq, void *userdata, int mid) noexcept;
// Counts and logs the library's debug lines; its error lines are logged
// (mqtt_tls_library_error), not counted; other levels are ignored.
void mqtt_log_callback(mosquitto *mosq, void *userdata, int level, const char *text) noexcept;
// Every received message: counts it, tells whether its topic is itself a
// listed one, and hands it to the message handler given to
// mqtt_callbacks_set. A message without a topic is only counted.
void message_callback(mosquitto *mosq, void *userdata, const mosquitto_message *msg) noexcept;

// True from a connect callback whose broker accepted the connection (code 0)
// to the next disconnect callback. Main thread (the callbacks run there).
bool mqtt_connection_accepted() noexcept;

// True once per accepted connection, the first time it is asked: the loop
// subscribes the listed topics then. Main thread.
bool mqtt_subscription_due() noexcept;

// Registers the seven callbacks above on mosq, in the order log, connect,
// disconnect, publish, message, subscribe, unsubscribe, and keeps on_message
// (may be null: messages are then only counted). Called once by mqtt_init on
// the main thread, before the main loop runs.
void mqtt_callbacks_set(mosquitto *mosq, mqtt_message_handler on_message);
