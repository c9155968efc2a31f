// The send window: how a message of ours reaches the MQTT library, and how
// many of them the library holds unacknowledged.
//
// libmosquitto (2.0) keeps every QoS 1 or 2 message it is given until the
// broker acknowledges it, without a limit and also while disconnected; its
// publish then even answers "not connected" for a message that it will send
// after the next connect. Left alone, a long outage fills the router's memory
// and ends in a burst of stale messages. So with acknowledgements the library
// is handed a message only while a session is up and fewer than
// SEND_WINDOW_MAX of ours wait for their acknowledgement; a holder
// (hold/holder.h) keeps the others. QoS 0 messages are sent or refused at
// once.
//
// Everything from outside comes with the set-up: the library's publish, the
// wake-up of the network loop, the QoS, the retain flag and where results are
// reported. The session and the acknowledgements are told by the client's
// callbacks. Tests give fake functions.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "hold/message_queue.h"

namespace dravink {

// Unacknowledged QoS 1/2 messages of ours that the library holds at most:
// enough to keep its 20 in flight fed between two turns of the main loop.
inline constexpr std::int64_t SEND_WINDOW_MAX = 100;

// What the library made of one publish.
enum class library_answer {
    queued,           // taken; the network loop writes it
    not_connected,    // no connection (with QoS 1/2 the library queues it all the same)
    connection_lost,  // the connection went during the call
    refused,          // any other failure: the message is the one at fault
};

struct library_result {
    int rc;  // the library's own code, for the report
    library_answer answer;
    int mid = 0;  // the library's id of the message it took (0: none given)
};

// The outcome of one message.
struct send_result {
    bool called = false;  // the library was asked; rc and answer are its reply
    int rc = 0;
    library_answer answer = library_answer::queued;
    bool taken = true;  // the library or a holder has the message: it will be sent

    // The library refused it for want of a connection: the session ended
    // before its callback said so.
    bool connection_gone() const noexcept {
        return called && (answer == library_answer::not_connected ||
                          answer == library_answer::connection_lost);
    }
};

struct send_window_setup {
    int qos = 0;              // "mqtt_qos", given to every publish
    bool retain_all = false;  // "mqtt_retain": every message retained
    // The library keeps what it takes until the broker acknowledges it (QoS
    // 1/2 on a client that exists): those messages are counted and wait for
    // room. Otherwise every message is handed over at once.
    bool acknowledged = false;
    // Hands one message to the library with qos and exactly the retain flag
    // given. Any thread; called under the holder's lock, so it must never
    // take that lock itself.
    library_result (*publish)(const char *topic, const char *payload, std::size_t len, int qos,
                              bool retain) noexcept = nullptr;
    // Tells the network loop that a packet was queued. Any thread.
    void (*wake)() noexcept = nullptr;
    // Records a result the library gave (and logs a refusal). Any thread,
    // with no lock of a holder held.
    void (*report)(const send_result &r) = nullptr;
};

class send_window {
  public:
    constexpr explicit send_window(const send_window_setup &s) noexcept : setup_(s) {}

    // Takes a new set-up: no session, nothing unacknowledged. Main thread, in
    // mqtt_init, before anything is published.
    void setup(const send_window_setup &s) noexcept;

    bool acknowledged() const noexcept { return setup_.acknowledged; }
    bool retain_all() const noexcept { return setup_.retain_all; }

    // A session began (connect callback with code 0) or ended (disconnect
    // callback). Main thread, inside the network loop; takes no lock.
    void session(bool up) noexcept;
    // The library reports the message with this id delivered (publish
    // callback); QoS 0 completions too, so the count never goes below zero.
    // Main thread.
    void acked(int mid) noexcept;
    // The oldest unacknowledged message delivered: for a library that gives
    // no ids (the tests' fake).
    void acked() noexcept;

    bool session_up() const noexcept;
    // Messages of ours the library holds unacknowledged (0 without
    // acknowledgements).
    std::int64_t unacked() const noexcept;
    // The library may take another message now: a session is up and, with
    // acknowledgements, fewer than limit of ours wait for theirs. Any thread.
    bool room(std::int64_t limit = SEND_WINDOW_MAX) const noexcept;

    // Hands one message to the library with exactly the retain flag given;
    // wakes the network loop when it was queued. Not reported. Any thread;
    // the caller keeps the order.
    send_result publish(const char *topic, const char *payload, std::size_t len, bool retain);

    // Reports r through the set-up's report when the library was asked.
    void report(const send_result &r) const;

    // At the stop: forgets the unacknowledged messages; returns how many.
    std::size_t take_unacked() noexcept;
    // At a reload, when the client that holds them goes: the unacknowledged
    // messages, oldest first (each with the retain flag it was given), which
    // the window forgets. One whose copy could not be made is missing.
    std::vector<held_message> take_unacked_messages();

  private:
    void forget_copy(bool oldest, int mid) noexcept;

    send_window_setup setup_;
    // Set by the callbacks on the main thread, read by every publisher.
    std::atomic<bool> session_up_{false};
    // Counted up when the library takes one of ours, down by the publish
    // callback.
    std::atomic<std::int64_t> in_library_{0};
    // With acknowledgements, a copy of each message the library holds
    // unacknowledged, with its id, oldest first: what a reload hands to the
    // next client (at most SEND_WINDOW_MAX, which the holders keep to). A
    // leaf lock, taken inside a holder's and nowhere else.
    std::mutex copies_lock_;
    std::vector<std::pair<int, held_message>> copies_;
};

}  // namespace dravink
