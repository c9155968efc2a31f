/*
 * Keeps bytes_ equal to the summed weight of the queued messages, so the byte bound is tested
 * without walking the queue.
 */
#include "hold/message_queue.h"

#include <utility>

namespace dravink {

hold_drops message_queue::push(held_message m) {
    // Weighed before m is moved from.
    const std::size_t w = weight(m);
    hold_drops dropped;
    if (max_messages_ == 0) {
        dropped.by_messages = 1;
        return dropped;
    }
    if (w > max_bytes_) {
        dropped.by_bytes = 1;
        return dropped;
    }
    // With bounds of 3 messages and 100 bytes and three messages of 30 held, a push of 50 drops
    // one by count, then one by bytes (60 + 50 > 100).
    while (!messages_.empty() && (messages_.size() >= max_messages_ || bytes_ + w > max_bytes_)) {
        // The count decides first: at the bound of messages one goes
        // whatever the bytes.
        ++(messages_.size() >= max_messages_ ? dropped.by_messages : dropped.by_bytes);
        bytes_ -= weight(messages_.front());
        messages_.pop_front();
    }
    messages_.push_back(std::move(m));
    bytes_ += w;
    return dropped;
}

bool message_queue::pop(held_message *out) noexcept {
    if (messages_.empty()) return false;
    *out = std::move(messages_.front());
    messages_.pop_front();
    // Weighed from *out, as the front is gone.
    bytes_ -= weight(*out);
    return true;
}

std::size_t message_queue::clear() noexcept {
    const std::size_t n = messages_.size();
    messages_.clear();
    bytes_ = 0;
    return n;
}

}  // namespace dravink
