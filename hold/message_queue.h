// The bounded queue of held messages, in memory: what the outbox
// (hold/outbox.h) holds while the broker cannot take it, and what
// store-and-forward (hold/store_forward.h) keeps of a session that is up
// while the send window is full.
//
// Bounded by a number of messages and by the bytes of their topics and
// payloads; a message that does not fit pushes out the oldest ones first, so
// what survives a long outage is the most recent data. Order is kept.
//
// Not locked: its owner holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace dravink {

// Bytes of topic and payload held at most, whatever the number of messages.
inline constexpr std::size_t HOLD_MAX_BYTES = 16 * 1024 * 1024;

// What one push dropped, by the bound that made room or refused.
struct hold_drops {
    std::size_t by_messages = 0;  // the bound of messages (0 messages: none held)
    std::size_t by_bytes = 0;     // the bound of bytes (a message larger than it by itself too)
    // The bytes a spool keeps in memory while its directory cannot be written.
    std::size_t by_memory = 0;

    std::size_t total() const noexcept { return by_messages + by_bytes + by_memory; }
};

struct held_message {
    std::string topic;
    std::string payload;
    bool retain = false;  // retained whatever "mqtt_retain" says (status messages)
};

class message_queue {
  public:
    message_queue(std::size_t max_messages, std::size_t max_bytes) noexcept
        : max_messages_(max_messages), max_bytes_(max_bytes) {}

    // Appends m, first dropping the oldest messages until it fits. A message
    // that cannot fit at all (limit of 0 messages, or larger than the byte
    // limit by itself) is dropped instead. Returns how many messages were
    // dropped, m included when it was, by the bound that dropped them.
    // Throws std::bad_alloc like any container; nothing is changed then.
    hold_drops push(held_message m);

    // Moves the oldest message into *out; false when empty.
    bool pop(held_message *out) noexcept;

    // Drops every message; returns how many there were.
    std::size_t clear() noexcept;

    std::size_t size() const noexcept { return messages_.size(); }
    std::size_t bytes() const noexcept { return bytes_; }
    bool empty() const noexcept { return messages_.empty(); }
    std::size_t max_messages() const noexcept { return max_messages_; }
    std::size_t max_bytes() const noexcept { return max_bytes_; }

  private:
    static std::size_t weight(const held_message &m) noexcept {
        return m.topic.size() + m.payload.size();
    }

    std::size_t max_messages_;
    std::size_t max_bytes_;
    std::deque<held_message> messages_;
    std::size_t bytes_ = 0;
};

}  // namespace dravink
