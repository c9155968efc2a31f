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
// QoS 1/2 only as far as the broker acknowledges: in half of the send window
// (hold/send_window.h) at most, so that a new message finds room at once.
//
// A holder (hold/holder.h): mqtt_init chooses it when either key is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hold/holder.h"
#include "hold/send_window.h"

namespace dravink {

// Held messages sent per second at most after an outage.
inline constexpr std::int64_t BUFFER_REPLAY_RATE = 500;
// Retained topics whose newest message is kept at most.
inline constexpr std::size_t BUFFER_RETAINED_MAX = 4096;

struct store_forward_settings {
    std::size_t max_messages = 0;  // "buffer_messages" (or mqtt_queue_max)
    std::string dir;               // "buffer_dir"; empty: in memory only
    bool sync = false;             // "buffer_sync": each batch flushed to the medium
    // The monotonic clock in microseconds: the replay's rate and duration.
    std::int64_t (*now_us)() noexcept = nullptr;
};

// Sets the buffer up: opens the directory (what an earlier run left there
// comes first), starts the thread that writes to it once a second, and logs
// "[cfg] store-and-forward: ...". Messages go out through window, which
// outlives the buffer's use. Returns the buffer's table. Main thread, in
// mqtt_init, before anything is published.
const holder *store_forward_setup(send_window *window, const store_forward_settings &settings);

// Forgets the buffer without a word: the writer stopped, nothing held, the
// counts zero. For a holder chosen anew (mqtt_init again, the benchmark).
// Main thread.
void store_forward_reset();

}  // namespace dravink
