// One step of the MQTT network loop, and how publishers wake it.
//
// libmosquitto's own mosquitto_loop reads one wake-up byte per step, and
// every mosquitto_publish from another thread writes one: a poll cycle that
// publishes 500 messages costs the main thread 500 steps (a select, a read,
// a write each) even when the first step already wrote them all. So the main
// thread drives the client with the library's external-loop calls instead:
// it waits (ppoll) on the client's socket and on an eventfd of its own, which
// a publisher signals only when no signal is outstanding yet, so a burst of
// messages costs one wake-up and one step that writes all of them. After a
// step that a publisher woke, the eventfd is left alone for WAKE_QUIET: what
// is published meanwhile goes out together when it ends, at most that much
// later. The socket itself is always watched, so answers from the broker
// (acknowledgements, inbound messages, keep-alive) are read at once, and a
// packet the main thread queued itself (a flush of held messages, a
// subscription, a ping) is written at the next step.
//
// All socket I/O stays on the main thread, as with mosquitto_loop: publishers
// only queue packets under the library's locks, which keeps TLS safe (one
// SSL object, one thread) and the order of messages the order of the calls.
// The library's own wake-up pair, which mosquitto_loop reads, is not made
// while the eventfd exists (mqtt/mqtt_new.h). Without an eventfd (it could
// not be created) the step is mosquitto_loop, on a client that has the pair.
#pragma once

#include <chrono>

struct mosquitto;

// How long the eventfd is left alone after a step that a publisher woke.
inline constexpr auto WAKE_QUIET = std::chrono::microseconds(1000);

// Creates the eventfd. Main thread, in mqtt_init, before any other thread
// publishes; a second call keeps the first one's.
void mqtt_step_setup() noexcept;

// Whether the eventfd exists: the step then never calls mosquitto_loop.
bool mqtt_step_has_wake() noexcept;

// Tells the main thread that a packet was queued. Any thread, right after a
// mosquitto_publish that queued one; a system call only when no wake-up is
// outstanding.
void mqtt_step_wake() noexcept;

// One network step: waits at most timeout_ms for the socket or a wake-up,
// then reads what arrived, writes what is queued and runs the library's
// periodic work (keep-alive). Returns the library's result: MOSQ_ERR_SUCCESS,
// also when a signal cut the wait short; MOSQ_ERR_NO_CONN without a
// connection; the error that ended it otherwise (the library has then closed
// the socket and run the disconnect callback). Main thread only; every MQTT
// callback runs inside it.
int mqtt_step(mosquitto *mosq, int timeout_ms);

// A step that only writes: waits at most timeout_ms for the socket to take
// data, then writes what is queued. Nothing is read: once the DISCONNECT is
// queued the library treats any message the broker still sends as a protocol
// error and drops the connection without writing the DISCONNECT. Returns as
// mqtt_step. Main thread only, at the stop.
int mqtt_step_send(mosquitto *mosq, int timeout_ms);
