// The accounting of a broker outage, the same for every holder
// (hold/holder.h): the messages a full holder dropped since the outage's last
// line, by the bound that dropped them, and the lines that tell of them:
//   "[mqtt] broker away: %llu <held> messages dropped, oldest first (<bounds>)"
//     once the outage is over and nothing is held any more;
//   "[mqtt] stop: %zu <held> messages not delivered (%llu dropped before,
//     oldest first)" at the stop, when anything was lost.
// <held> names the holder's messages: "queued" for the outbox, "buffered"
// for store-and-forward. <bounds> names the bound that dropped them: its key
// and value for the bound of messages ("mqtt_queue_max=10000",
// "buffer_messages=100000"), "16777216 bytes in memory" (or "in buffer_dir")
// for the bound of bytes, "16777216 bytes in memory while buffer_dir cannot
// be written", "4096 retained topics", "no memory"; when several dropped
// messages, each with its count after a colon, separated by "; ".
//
// Not locked: the holder keeps the count under its own lock and logs after
// releasing it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "hold/message_queue.h"

namespace dravink {

struct outage_words {
    const char *held;       // "queued", "buffered"
    const char *bound_key;  // the key of the holder's bound of messages
};

// The outbox's, which also name what the library holds unacknowledged.
inline constexpr outage_words OUTBOX_WORDS{"queued", "mqtt_queue_max"};
inline constexpr outage_words STORE_FORWARD_WORDS{"buffered", "buffer_messages"};

// Why a held message was dropped.
enum class drop_cause { messages, bytes, memory, retained, no_memory };
inline constexpr std::size_t DROP_CAUSES = 5;

// The bounds a holder holds to, for its lines.
struct hold_bounds {
    std::size_t messages = 0;
    std::size_t bytes = 0;
    bool on_disk = false;          // the bound of bytes is buffer_dir's
    std::size_t memory_bytes = 0;  // kept in memory while buffer_dir cannot be written
    std::size_t retained_topics = 0;
};

// What an outage's line says.
struct outage_line {
    unsigned long long dropped = 0;
    std::array<unsigned long long, DROP_CAUSES> by{};
    hold_bounds bounds;
};

class outage_count {
  public:
    void add(drop_cause cause, std::size_t n) noexcept {
        by_[static_cast<std::size_t>(cause)] += n;
        dropped_ += n;
    }
    void add(const hold_drops &d) noexcept {
        add(drop_cause::messages, d.by_messages);
        add(drop_cause::bytes, d.by_bytes);
        add(drop_cause::memory, d.by_memory);
    }
    // Another count's drops (a reload's carried outage) added to this one.
    void add(const outage_count &other) noexcept {
        for (std::size_t i = 0; i < DROP_CAUSES; ++i) by_[i] += other.by_[i];
        dropped_ += other.dropped_;
    }
    unsigned long long dropped() const noexcept { return dropped_; }

    // The outage is over: its line, with the holder's bounds; the count
    // starts again from zero.
    outage_line take(const hold_bounds &bounds) noexcept {
        const outage_line line{dropped_, by_, bounds};
        dropped_ = 0;
        by_ = {};
        return line;
    }

  private:
    unsigned long long dropped_ = 0;
    std::array<unsigned long long, DROP_CAUSES> by_{};
};

// The bounds part of the broker-away line ("buffer_messages=100000", ...).
std::string outage_bounds_text(const outage_words &words, const outage_line &line);

// Logs the broker-away line, when the outage dropped anything.
void log_outage_over(const outage_words &words, const outage_line &line);

// Logs the stop line, when left messages are not delivered or dropped ones
// were lost before.
void log_not_delivered(const outage_words &words, std::size_t left, unsigned long long dropped);

}  // namespace dravink
