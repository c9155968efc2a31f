// The gateway's own status on the broker, when "status_topic" is given:
// retained "offline" as the client's will (the broker publishes it when the
// connection is lost without a DISCONNECT), retained "online" after every
// accepted connection, and retained "offline" again before a clean stop.
// Without "status_topic" none of these does anything.
#pragma once

#include "config/config.h"

struct mosquitto;

// The texts the status topic carries.
inline constexpr const char *MQTT_STATUS_ONLINE = "online";
inline constexpr const char *MQTT_STATUS_OFFLINE = "offline";

// Sets the will on mosq (may be null) from cfg; a topic the library refuses
// is logged as "[mqtt] status will on '%s' refused: %s". Main thread, in
// mqtt_init, before the first connection.
void mqtt_status_will(mosquitto *mosq, const cfg_info &cfg) noexcept;

// The connect callback saw an accepted connection: "online" is due. Main
// thread, inside the network loop (callbacks never publish).
void mqtt_status_connected() noexcept;

// Publishes "online" when due. Main thread, after a network step.
void mqtt_status_flush() noexcept;

// Publishes "offline" while connected. Main thread, in mqtt_close, before
// what is held is sent and the client disconnects.
void mqtt_status_offline() noexcept;
