// Store-and-forward: with "buffer_messages" or "buffer_dir" set, nothing the
// daemon publishes is lost to a broker outage.
//
// While no session is up, every message (JSON, group, custom, direct-method
// answers, status; QoS 0 too) is kept in publishing order in one bounded
// buffer (hold/spool.h): "buffer_messages" messages (mqtt_queue_max
// when only buffer_dir is given), in memory or in segment files under
// "buffer_dir", which a restart of the daemon takes up again. When it is
// full, the oldest go first; they are counted, logged once the outage is
// over ("[mqtt] broker away: %llu buffered messages dropped, oldest first
// (buffer_messages=%zu)") and shown in the device status messages.
//
// Messages the daemon retains by its own choice (the status topics) are not
// history: only the newest per topic is kept, and sent first after the
// reconnection. With "mqtt_retain" every message is retained: the newest per
// topic is then also kept that way (the broker's retained value must be the
// newest), and the history is replayed without the retain flag.
//
// After the reconnection new messages go out at once, as without an
// outage; the buffer is sent alongside them, oldest first, with the
// configured QoS, at most BUFFER_REPLAY_RATE messages a second, and within
// QoS 1/2 only as far as the broker acknowledges (the window of
// mqtt/mqtt_delivery.h).
//
// Called through mqtt/mqtt_delivery.h, which hands everything over here when
// the buffer is on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "mqtt/mqtt_delivery.h"

// Held messages sent per second at most after an outage.
inline constexpr std::int64_t BUFFER_REPLAY_RATE = 500;
// Retained topics whose newest message is kept at most.
inline constexpr std::size_t BUFFER_RETAINED_MAX = 4096;

// Sets the buffer up from cfg: opens buffer_dir (what an earlier run left
// there comes first) and starts the thread that writes to it once a second.
// Does nothing when the buffer is off. Main thread, in mqtt_init.
void mqtt_buffer_setup(const cfg_info &cfg);

// The buffer is on. Any thread.
bool mqtt_buffer_enabled() noexcept;

// mqtt_delivery_send with the buffer on. Any thread.
mqtt_delivery_result mqtt_buffer_send(const char *topic, const char *payload, std::size_t len,
                                      bool retain);

// Sends what is due while a session is up; logs the outage's line once the
// buffer is empty again. Main thread, after every network step.
void mqtt_buffer_flush();

// The buffer holds something that could be sent now. Any thread.
bool mqtt_buffer_pending();

// Stops the writer; with buffer_dir, writes what is held there for the next
// start, otherwise logs what is lost. Main thread, at the stop.
void mqtt_buffer_stop();

// For the status messages: messages held now, and dropped since the start.
// Any thread, without a lock.
struct mqtt_buffer_counts {
    std::uint64_t buffered;
    std::uint64_t dropped;
};
mqtt_buffer_counts mqtt_buffer_counts_now() noexcept;

// Forgets the buffer (for tests): off again, nothing held.
void mqtt_buffer_reset();
