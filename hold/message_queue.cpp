#include "hold/message_queue.h"

#include <utility>

namespace dravink {

std::size_t message_queue::push(held_message m) {
    const std::size_t w = weight(m);
    if (max_messages_ == 0 || w > max_bytes_) return 1;
    std::size_t dropped = 0;
    while (!messages_.empty() && (messages_.size() >= max_messages_ || bytes_ + w > max_bytes_)) {
        bytes_ -= weight(messages_.front());
        messages_.pop_front();
        ++dropped;
    }
    messages_.push_back(std::move(m));
    bytes_ += w;
    return dropped;
}

bool message_queue::pop(held_message *out) noexcept {
    if (messages_.empty()) return false;
    *out = std::move(messages_.front());
    messages_.pop_front();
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
