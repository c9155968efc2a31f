// The accounting of a broker outage, the same for every holder
// (hold/holder.h): the messages a full holder dropped since the outage's last
// line, and the lines that tell of them:
//   "[mqtt] broker away: %llu <held> messages dropped, oldest first (<key>=%zu)"
//     once the outage is over and nothing is held any more;
//   "[mqtt] stop: %zu <held> messages not delivered (%llu dropped before,
//     oldest first)" at the stop, when anything was lost.
// <held> and <key> name the holder's messages and its bound: "queued" and
// "mqtt_queue_max" for the outbox, "buffered" and "buffer_messages" for
// store-and-forward.
//
// Not locked: the holder keeps the count under its own lock and logs after
// releasing it.
#pragma once

#include <cstddef>

namespace dravink {

struct outage_words {
    const char *held;       // "queued", "buffered"
    const char *bound_key;  // the key of the holder's bound
};

// The outbox's, which also name what the library holds unacknowledged.
inline constexpr outage_words OUTBOX_WORDS{"queued", "mqtt_queue_max"};
inline constexpr outage_words STORE_FORWARD_WORDS{"buffered", "buffer_messages"};

// What an outage's line says.
struct outage_line {
    unsigned long long dropped = 0;
    std::size_t bound = 0;
};

class outage_count {
  public:
    void add(std::size_t n) noexcept { dropped_ += n; }
    unsigned long long dropped() const noexcept { return dropped_; }

    // The outage is over: its line, with the holder's bound; the count
    // starts again from zero.
    outage_line take(std::size_t bound) noexcept {
        const outage_line line{dropped_, bound};
        dropped_ = 0;
        return line;
    }

  private:
    unsigned long long dropped_ = 0;
};

// Logs the broker-away line, when the outage dropped anything.
void log_outage_over(const outage_words &words, const outage_line &line);

// Logs the stop line, when left messages are not delivered or dropped ones
// were lost before.
void log_not_delivered(const outage_words &words, std::size_t left, unsigned long long dropped);

}  // namespace dravink
