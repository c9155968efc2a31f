// What holds the daemon's messages while the broker cannot take them: one
// `const` table of operations per way of holding, chosen once at start by
// hold/holder_choice.h for mqtt_init, as the Modbus backends are.
//
//   OUTBOX         (hold/outbox.h): QoS 1/2 messages wait in one bounded
//                  queue in memory; QoS 0 messages are never held.
//   STORE_FORWARD  (hold/store_forward.h): with "buffer_messages" or
//                  "buffer_dir", every message of an outage is kept, in
//                  memory or in files, and sent after it.
//
// Both hand messages to the library through the send window
// (hold/send_window.h), which its set-up gives every outside function it
// needs: nothing here reads the global configuration or the MQTT client
// handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "hold/message_queue.h"
#include "hold/outage.h"
#include "hold/send_window.h"

namespace dravink {

// The device status messages' view of the holder: messages held now, and
// dropped from a full holder since the start.
struct hold_counts {
    std::uint64_t buffered;
    std::uint64_t dropped;
};

// What a reload carries from the holder of the old settings to the holder
// of the new ones (hand_over, then take_over), oldest first in each part:
// messages as they were given to send (those the library held
// unacknowledged, then those that waited for the window or the broker), the
// newest value of each retained topic, then an outage's history; and the
// outage's accounting so far.
struct held_carry {
    std::deque<held_message> sent;      // retain: as given to send (or to the library)
    std::deque<held_message> retained;  // the newest per retained topic
    std::deque<held_message> history;   // what an outage held, replayed unretained
    outage_count outage;                // dropped since the outage's last line
    std::uint64_t dropped_total = 0;    // dropped since the start (the status counts)
};

struct holder {
    // One message to publish, retained also when retain is set (status
    // messages): handed to the library now, or held. Any thread; the calls'
    // order is the order on the wire.
    send_result (*send)(const char *topic, const char *payload, std::size_t len, bool retain);
    // Hands held messages to the library while the broker takes them and
    // reports the last result through the window; logs the outage's line
    // ("[mqtt] broker away: ...") once nothing is held any more. Main thread,
    // after every network step (never inside a callback).
    void (*flush)();
    // A session is up and something can still be delivered. Any thread.
    bool (*pending)();
    // At the stop, after the last flush: keeps or forgets what is held, and
    // logs what is not delivered. Main thread.
    void (*stop)();
    // For the device status messages: the counts, or nothing when this
    // holder's are not shown. Any thread, without a lock.
    std::optional<hold_counts> (*counts)() noexcept;
    // At a reload, in place of stop, after the last flush: moves what is held
    // in memory into *out, with the messages the library still holds
    // unacknowledged (the client that would send them again goes), and
    // leaves what buffer_dir holds in its files, where the next set-up takes
    // it up. Main thread, while nothing publishes.
    void (*hand_over)(held_carry *out);
    // Right after the set-up, before anything is published: holds the
    // carried messages as an outage's, in their order and within this
    // holder's bounds (what they drop is counted as the outage's), and
    // empties *in. Main thread.
    void (*take_over)(held_carry *in);
};

}  // namespace dravink
