// How a published message reaches libmosquitto: through the send window and
// the holder that mqtt_init chooses (hold/holder.h). This file gives the
// window the library's publish on the client handle, the network loop's
// wake-up (mqtt/mqtt_step.h), the QoS, the retain flag and the report of
// every result: the connection-state file, and "[mqtt] publisher send: %s"
// with the library's text for a refused message.
#pragma once

#include <cstddef>
#include <optional>

#include "config/config.h"
#include "hold/holder.h"

struct mosquitto;

// Sets the window up for mosq (null: every message is refused) and chooses
// the holder, which takes what a reload carried over
// (mqtt_delivery_hand_over). Main thread, in mqtt_init, before anything is
// published.
void mqtt_delivery_setup(mosquitto *mosq, const cfg_info &cfg);

// Chooses the holder anew (hold/holder_choice.h): for the benchmark, which
// switches between its runs while nothing publishes.
void mqtt_delivery_choose(const cfg_info &cfg);

// Publishes the zero-terminated payload on topic with the configured QoS and
// retain flag. Returns 0 without doing anything when topic or payload is null
// or topic is empty; otherwise the library's result (0 = queued), which is
// also recorded in the connection-state file and logged when it is not 0.
// A message that will be sent later (held by the holder) returns 0
// and logs nothing.
// Any thread: the poll thread, the custom message task and the direct-method
// worker call it while the main thread runs the network loop.
int mqtt_send(const char *topic, const char *payload);

// mqtt_send, retained whatever "mqtt_retain" says: for status messages, which
// a subscriber that comes later must still see. Any thread.
int mqtt_send_retained(const char *topic, const char *payload);

// mqtt_send for a payload of len bytes that may hold zero bytes (Sparkplug
// B's protocol buffers), retained when retain is set or "mqtt_retain" says
// so. Any thread.
int mqtt_send_bytes(const char *topic, const void *payload, std::size_t len, bool retain);

// From the callbacks: a session began (connect with code 0) or ended, the
// message of ours with this id was delivered. Main thread.
void mqtt_delivery_session(bool up) noexcept;
void mqtt_delivery_acked(int mid) noexcept;

// The chosen holder's flush, pending, stop and counts (hold/holder.h);
// before the set-up and after the stop they do nothing.
void mqtt_delivery_flush();
bool mqtt_delivery_pending();
void mqtt_delivery_stop();
// A reload's stop in place of mqtt_delivery_stop: the holder hands what it
// holds over (hold/holder.h), and the next mqtt_delivery_setup gives it to
// the holder it chooses. Main thread, while nothing publishes.
void mqtt_delivery_hand_over();
std::optional<dravink::hold_counts> mqtt_delivery_counts() noexcept;
