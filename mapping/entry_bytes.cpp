/*
 * Keeps a byte block and its length in step: block_ is null exactly when size_ is 0, and data()
 * then points at the shared zeros. Copying and resizing build the new block before replacing the
 * old one, so a failed allocation leaves the object unchanged.
 */
#include "mapping/entry_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dravink {

namespace {

const std::uint8_t zeros[entry_bytes::max_size] = {};

}  // namespace

entry_bytes::entry_bytes(const entry_bytes &other) {
    *this = other;
}

entry_bytes &entry_bytes::operator=(const entry_bytes &other) {
    if (this == &other) return *this;
    std::unique_ptr<std::uint8_t[]> copy;
    if (other.block_) {
        copy.reset(new std::uint8_t[other.size_]);
        std::memcpy(copy.get(), other.block_.get(), other.size_);
    }
    block_ = std::move(copy);
    size_ = other.size_;
    return *this;
}

const std::uint8_t *entry_bytes::data() const noexcept {
    return block_ ? block_.get() : zeros;
}

bool entry_bytes::resize(std::size_t n) noexcept {
    n = std::min(n, max_size);
    if (n == size_) return true;
    std::unique_ptr<std::uint8_t[]> fresh;
    if (n > 0) {
        // The trailing () zeroes the block, so bytes beyond those copied below read as 0.
        fresh.reset(new (std::nothrow) std::uint8_t[n]());
        if (!fresh) return false;
        if (block_) std::memcpy(fresh.get(), block_.get(), std::min(n, size_));
    }
    block_ = std::move(fresh);
    size_ = n;
    return true;
}

std::size_t entry_bytes::store(const void *src, std::size_t n) noexcept {
    // The result may be ignored: a failed resize leaves size_ as it was, and the next line cuts n
    // to it. With 8 bytes held and 20 given, 8 are then copied.
    if (n > size_) resize(n);
    n = std::min(n, size_);
    if (n > 0) std::memcpy(block_.get(), src, n);
    return n;
}

}  // namespace dravink
