// One text of a mapping entry (the topic, CSV column 0, or the name, column
// 1), held in a block sized to what the line gave: a fixed 512 bytes each
// made these two the larger part of an entry, for topics of a few dozen
// bytes.
//
// Set while the line is parsed (main thread, or the checker on its own
// entry) or by code that builds entries itself (tests, benches); read-only
// afterwards, so any thread may read it without a lock. The object owns its
// block; a copy gets a copy of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace dravink {

class entry_text {
  public:
    // Bytes kept at most, the terminating zero not counted: the cut of the
    // 512-byte fields these texts always had.
    static constexpr std::size_t max_length = 511;

    entry_text() noexcept = default;
    entry_text(const entry_text &other);
    entry_text &operator=(const entry_text &other);
    entry_text(entry_text &&) noexcept = default;
    entry_text &operator=(entry_text &&) noexcept = default;
    ~entry_text() = default;

    // The text, always terminated; "" when it was never set. Valid until
    // the next set or the end of the object.
    const char *c_str() const noexcept { return block_ ? block_.get() : ""; }
    std::string_view view() const noexcept { return {c_str(), size_}; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // Replaces the text with text up to its first zero byte, cut to
    // max_length bytes (a cut may fall inside a UTF-8 character, as
    // before). False, with nothing changed, when the block cannot be
    // allocated.
    bool set(std::string_view text) noexcept;

    // Heap bytes held, for the footprint figures.
    std::size_t heap_bytes() const noexcept { return block_ ? size_ + 1u : 0u; }

  private:
    std::unique_ptr<char[]> block_;  // size_ bytes and a terminating zero; none while empty
    std::uint16_t size_ = 0;
};

}  // namespace dravink
