/*
 * Keeps a text in a heap block of its length plus a closing zero, and no block for an empty text.
 * Both set and copy assignment fill a new block before giving up the old one, so a failed
 * allocation leaves the held text unchanged; set reports it as false, while copying throws.
 */
#include "mapping/entry_text.h"

#include <cstring>
#include <new>

namespace dravink {

entry_text::entry_text(const entry_text &other) {
    *this = other;
}

entry_text &entry_text::operator=(const entry_text &other) {
    if (this == &other) return *this;
    std::unique_ptr<char[]> copy;
    if (other.block_) {
        copy.reset(new char[other.size_ + 1u]);
        std::memcpy(copy.get(), other.block_.get(), other.size_ + 1u);
    }
    block_ = std::move(copy);
    size_ = other.size_;
    return *this;
}

bool entry_text::set(std::string_view text) noexcept {
    // A zero byte ends the text, as it ended the fixed field.
    text = text.substr(0, text.find('\0'));
    if (text.size() > max_length) text = text.substr(0, max_length);
    if (text.empty()) {
        block_.reset();
        size_ = 0;
        return true;
    }
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[text.size() + 1]);
    if (!fresh) return false;
    std::memcpy(fresh.get(), text.data(), text.size());
    fresh[text.size()] = '\0';
    block_ = std::move(fresh);
    size_ = static_cast<std::uint16_t>(text.size());
    return true;
}

}  // namespace dravink
