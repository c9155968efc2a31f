// The entry point of every MQTT message the broker delivers to the gateway.
#pragma once

struct mosquitto;
struct mosquitto_message;

// libmosquitto's message callback, registered by mqtt_init; runs on the main
// thread inside mosquitto_loop. userdata is mqtt_counters (nothing happens
// when it or msg is null); msg and its payload belong to the library and are
// only valid during the call. Counts the message, logs its arrival with
// whether its topic is one the gateway listed itself, and hands it to the
// JSON write path (write/write2mb.h) unless custom messages are enabled.
void message_callback(mosquitto *mosq, void *userdata, const mosquitto_message *msg) noexcept;
