/*
 * Packs ten terminated texts into one heap block, with offset_ giving the start of each. Since a
 * text cannot grow in place, set() measures all ten, builds a new block and swaps it in last; a
 * pointer from operator[] is therefore invalid once set() has replaced the block. Without a block,
 * every text reads as "".
 */
#include "mapping/entry_texts.h"

#include <cstring>
#include <new>

namespace dravink {

entry_texts::entry_texts(const entry_texts &other) {
    *this = other;
}

entry_texts &entry_texts::operator=(const entry_texts &other) {
    if (this == &other) return *this;
    std::unique_ptr<char[]> copy;
    if (other.block_) {
        copy.reset(new char[other.size_]);
        std::memcpy(copy.get(), other.block_.get(), other.size_);
    }
    block_ = std::move(copy);
    size_ = other.size_;
    std::memcpy(offset_, other.offset_, sizeof offset_);
    return *this;
}

const char *entry_texts::operator[](int i) const noexcept {
    if (!block_ || i < 0 || i >= count) return "";
    return block_.get() + offset_[i];
}

bool entry_texts::set(int i, std::string_view text) noexcept {
    if (i < 0 || i >= count) return false;
    if (text.size() > max_length) text = text.substr(0, max_length);
    // A zero byte ends the text, as it ended the fixed field.
    text = text.substr(0, text.find('\0'));
    // Each text counts its terminating zero: with only text 2 set, to "abc", total is 9 + 4 = 13
    // and the offsets run 0, 1, 2, 6, 7 and so on.
    std::size_t total = 0;
    for (int k = 0; k < count; ++k) total += (k == i ? text.size() : std::strlen((*this)[k])) + 1;
    if (total == count && !block_) return true;  // all empty: no block at all
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[total]);
    if (!fresh) return false;
    std::uint16_t offsets[count];
    std::size_t at = 0;
    for (int k = 0; k < count; ++k) {
        const std::string_view piece = k == i ? text : std::string_view((*this)[k]);
        offsets[k] = static_cast<std::uint16_t>(at);
        if (!piece.empty()) std::memcpy(fresh.get() + at, piece.data(), piece.size());
        at += piece.size();
        fresh[at++] = '\0';
    }
    // The old block is released only here, after the unchanged texts, and possibly text itself,
    // were copied out of it.
    block_ = std::move(fresh);
    // Fits 16 bits: at most 10 * 512 = 5120 bytes.
    size_ = static_cast<std::uint16_t>(total);
    std::memcpy(offset_, offsets, sizeof offset_);
    return true;
}

}  // namespace dravink
