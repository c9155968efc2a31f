// The ten extension texts of a mapping entry (CSV columns 16, 17 and 20 to
// 27), held in one block sized to what the line gave: most tables leave them
// empty, and a fixed 512 bytes each made them the larger part of an entry.
//
// Set while the line is parsed (main thread, or the checker on its own
// entry); read-only afterwards, so any thread may read them without a lock.
// A copy of an entry gets a copy of its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace dravink {

class entry_texts {
  public:
    static constexpr int count = 10;
    // Bytes a text keeps at most, its terminating zero not counted: the cut
    // of the 512-byte fields these texts always had.
    static constexpr std::size_t max_length = 511;

    entry_texts() noexcept = default;
    entry_texts(const entry_texts &other);
    entry_texts &operator=(const entry_texts &other);
    entry_texts(entry_texts &&) noexcept = default;
    entry_texts &operator=(entry_texts &&) noexcept = default;
    ~entry_texts() = default;

    // Text i, always terminated; "" when it was never set or i is out of
    // range.
    const char *operator[](int i) const noexcept;

    // Replaces text i with text cut to max_length bytes (a cut may fall
    // inside a UTF-8 character, as before). False, with nothing changed,
    // for an i out of range or when the block cannot be allocated.
    bool set(int i, std::string_view text) noexcept;

    // Heap bytes held, for the footprint figures.
    std::size_t heap_bytes() const noexcept { return size_; }

  private:
    std::unique_ptr<char[]> block_;  // the ten texts one after the other, each terminated
    std::uint16_t size_ = 0;
    std::uint16_t offset_[count] = {};
};

}  // namespace dravink
