// How a published message reaches libmosquitto, so that messages for an
// absent broker do not pile up in memory.
//
// libmosquitto (2.0) keeps every QoS 1 or 2 message it is given until the
// broker acknowledges it, without a limit and also while disconnected; its
// mosquitto_publish then even answers "not connected" for a message that it
// will send after the next connect. Left alone, a long outage fills the
// router's memory and ends in a burst of stale messages.
//
// So for QoS 1 and 2 the library is handed a message only while a session
// is up and fewer than MQTT_LIBRARY_WINDOW of ours wait for their
// acknowledgement; any other message waits in the one bounded outbox
// (hold/message_queue.h, "mqtt_queue_max" messages, oldest dropped first) and
// the main loop hands the outbox over in order as the broker takes it. An
// outage that dropped messages is reported by one line when it is over:
// "[mqtt] broker away: %llu queued messages dropped, oldest first
// (mqtt_queue_max=%zu)". QoS 0 messages are never held: the library sends
// them or refuses them, as before.
#pragma once

#include <cstddef>
#include <cstdint>

// Unacknowledged QoS 1/2 messages of ours that the library holds at most:
// enough to keep its 20 in flight fed between two turns of the main loop.
inline constexpr std::int64_t MQTT_LIBRARY_WINDOW = 100;

// Sets the outbox's limit of messages (mqtt_queue_max). Main thread, in
// mqtt_init, before anything is published.
void mqtt_delivery_setup(std::int32_t max_messages);

// The outcome of one message for mqtt_send.
struct mqtt_delivery_result {
    bool called;  // mosquitto_publish was called; rc is its result
    int rc;
    bool taken;  // the library or the outbox has the message: it will be sent
};

// Publishes payload (len bytes) on topic with the configured QoS and retain
// flag (retained also when retain is set), or holds it in the outbox (QoS
// 1/2, see above). Any thread.
mqtt_delivery_result mqtt_delivery_send(const char *topic, const char *payload, std::size_t len,
                                        bool retain = false);

// Records a library result in the connection-state file and, when the
// message was refused, logs "[mqtt] publisher send: %s" with the library's
// text. Does nothing for a held message. Any thread, lock not held.
void mqtt_delivery_report(const mqtt_delivery_result &r);

// A session began (connect callback with code 0) or ended (disconnect
// callback). Main thread, inside the network loop; takes no lock.
void mqtt_delivery_session(bool up) noexcept;

// The library reports a message of ours delivered (publish callback). Main
// thread; takes no lock.
void mqtt_delivery_acked() noexcept;

// Hands held messages to the library while the session is up and the window
// has room; logs the outage line once the outbox is empty again. Main
// thread, after every turn of the network loop (never inside a callback).
void mqtt_delivery_flush();

// True while a session is up and the outbox holds messages or the library
// holds ours unacknowledged: something can still be delivered. Any thread.
bool mqtt_delivery_pending();

// For the store-and-forward buffer (mqtt/mqtt_buffer.h), which takes over
// holding when it is on: whether a session is up, whether the library may
// take another message of ours (QoS 0: whenever a session is up), how many
// it holds unacknowledged, and one message handed to it with the configured
// QoS and exactly the retain flag given. Any thread; the caller keeps the
// order.
bool mqtt_delivery_session_up() noexcept;
bool mqtt_delivery_room() noexcept;
std::int64_t mqtt_delivery_unacked() noexcept;
mqtt_delivery_result mqtt_delivery_publish(const char *topic, const char *payload, std::size_t len,
                                           bool retain);

// At the stop: forgets what is still held and logs how many messages that
// were (with the outage's dropped ones), when any. Main thread, after the
// last flush.
void mqtt_delivery_stop();
