// The outbox: the holder (hold/holder.h) without store-and-forward.
//
// A QoS 1 or 2 message goes to the library at once while a session is up and
// the send window (hold/send_window.h) has room; any other waits in one
// bounded queue ("mqtt_queue_max" messages, hold/message_queue.h, oldest
// dropped first), which the main loop hands over in order as the broker takes
// it. An outage that dropped messages is reported by one line when it is
// over: "[mqtt] broker away: %llu queued messages dropped, oldest first
// (mqtt_queue_max=%zu)", or the queue's bound of bytes when that dropped
// them (hold/outage.h). QoS 0 messages are never held: the library sends
// them or refuses them.
#pragma once

#include <cstddef>

#include "hold/holder.h"
#include "hold/send_window.h"

namespace dravink {

// Empties the outbox and sets its limit of messages; messages go out through
// window, which outlives the outbox's use. Returns the outbox's table. Main
// thread, in mqtt_init, before anything is published.
const holder *outbox_setup(send_window *window, std::size_t max_messages);

}  // namespace dravink
