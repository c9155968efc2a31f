#include "codec/word_order.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "mapping/mapdata.h"

// A raw value of several registers is read as one host integer with R0 in its
// lowest word; that holds on little-endian hosts only, which is every target
// this gateway runs on.
static_assert(std::endian::native == std::endian::little, "raw values assume a little-endian host");

namespace {

constexpr std::uint16_t byte_swapped(std::uint16_t r) {
    return static_cast<std::uint16_t>((r << 8) | (r >> 8));
}

// The registers of one value as 16-bit words, R0 first.
struct registers {
    std::uint16_t w[4];
    std::size_t n;

    explicit registers(std::span<const std::uint8_t> bytes) : w{}, n(bytes.size() / 2) {
        std::memcpy(w, bytes.data(), bytes.size());
    }
    void store(std::span<std::uint8_t> bytes) const { std::memcpy(bytes.data(), w, bytes.size()); }

    void swap_each_register() {
        for (std::size_t i = 0; i < n; ++i) w[i] = byte_swapped(w[i]);
    }
    // The first register of each pair becomes the more significant word.
    void swap_pairs() {
        for (std::size_t i = 0; i + 1 < n; i += 2) std::swap(w[i], w[i + 1]);
    }
    void reverse() { std::reverse(w, w + n); }
};

void apply_word_order(std::int32_t word_order, registers &r) {
    switch (word_order) {
        case WORD_ORDER_WORD:
            r.swap_each_register();
            break;
        case WORD_ORDER_DOUBLE_WORD:
            r.swap_pairs();
            break;
        case WORD_ORDER_DWORD_FRAME:
            // One register has no pair to reverse, so it stays as read.
            if (r.n >= 2) {
                r.swap_pairs();
                r.swap_each_register();
            }
            break;
        case WORD_ORDER_QUAD_WORD:
            if (r.n == 4) r.reverse();
            break;
        default:  // None, and codes the mapping parser never produces
            break;
    }
}

}  // namespace

void reorder_value(std::int32_t word_order, std::uint8_t nibble_swap,
                   std::span<std::uint8_t> value) noexcept {
    const std::size_t size = value.size();
    if (size != 2 && size != 4 && size != 8) return;
    registers r(value);
    apply_word_order(word_order, r);
    r.store(value);
    if (nibble_swap) swap_nibbles(value.data(), static_cast<int>(size));
}

void reorder_value(const mapdata_entry *entry, void *bytes, int size) noexcept {
    if (!entry || !bytes || size <= 0) return;
    reorder_value(entry->word_order, entry->nibble_swap,
                  std::span(static_cast<std::uint8_t *>(bytes), static_cast<std::size_t>(size)));
}

void swap_nibbles(void *buffer, int length) noexcept {
    if (!buffer || length <= 0) return;
    auto *p = static_cast<std::uint8_t *>(buffer);
    for (int i = 0; i < length; ++i) p[i] = static_cast<std::uint8_t>((p[i] << 4) | (p[i] >> 4));
}

void swap_register_bytes(void *buffer, int count) noexcept {
    if (!buffer || count <= 0) return;
    auto *p = static_cast<std::uint8_t *>(buffer);
    for (int i = 0; i < count; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}

namespace dravink {

void reorder_text(std::int32_t word_order, std::uint8_t nibble_swap, void *bytes,
                  int count) noexcept {
    if (word_order == WORD_ORDER_WORD) swap_register_bytes(bytes, count);
    if (nibble_swap) swap_nibbles(bytes, 2 * count);
}

void reorder_text(const mapdata_entry &entry, void *bytes, int count) noexcept {
    reorder_text(entry.word_order, entry.nibble_swap, bytes, count);
}

}  // namespace dravink
