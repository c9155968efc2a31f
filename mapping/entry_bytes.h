// The data of an array entry's last read (raw_array), held in a block sized
// to what one read of the entry returns: a fixed 2000 bytes per entry cost
// every entry the size of the largest possible read.
//
// Sized at load (mapdata_size_storage, mapping/mapdata.h), so the poll
// thread never allocates for it; its contents are runtime data guarded as
// mapping/mapdata.h says. A copy of an entry gets a copy of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dravink {

class entry_bytes {
  public:
    // The largest read: 2000 coils or inputs, one byte each.
    static constexpr std::size_t max_size = 2000;

    entry_bytes() noexcept = default;
    entry_bytes(const entry_bytes &other);
    entry_bytes &operator=(const entry_bytes &other);
    entry_bytes(entry_bytes &&) noexcept = default;
    entry_bytes &operator=(entry_bytes &&) noexcept = default;
    ~entry_bytes() = default;

    // The bytes; a block of max_size zero bytes (shared, read-only) while
    // none are held, so a reader may always read up to max_size bytes
    // without a check of its own. Readers keep within what a read returns.
    const std::uint8_t *data() const noexcept;
    std::size_t size() const noexcept { return size_; }

    // Holds n bytes (at most max_size): the bytes held so far, then zeros.
    // False, with nothing changed, when the block cannot be allocated.
    bool resize(std::size_t n) noexcept;

    // Copies n bytes to the start, first growing the block to n when it is
    // smaller (an entry sized at load never grows). Returns the bytes copied:
    // fewer than n only when the block could not grow or n is above max_size.
    std::size_t store(const void *src, std::size_t n) noexcept;

    // Writable bytes, null while none are held: for code that fills the
    // block in place (tests, benchmarks). Poll thread or load only.
    std::uint8_t *writable() noexcept { return block_.get(); }

  private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_ = 0;
};

}  // namespace dravink
