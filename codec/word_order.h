// Word orders and nibble swap: how the registers of one read become a raw
// value. Every operation here is its own inverse, so the write path applies
// the same calls to a raw value to get back the registers to send.
//
// Pure functions over caller-owned bytes; safe from any thread. Callers: the
// poll cycle (values before storing them), the array element cutter and the
// register packer of the writes (codec/register_pack.h).
//
// Register bytes: each register is a 16-bit value in host order, as the
// Modbus master delivers it; R0 is the register read first. A value of 2, 4
// or 8 bytes is then read as one host integer, so R0 is its lowest word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct mapdata_entry;

// Applies word_order (WORD_ORDER_* codes) and then, when nibble_swap is not 0,
// the nibble swap to one value of 2, 4 or 8 bytes in place. Other sizes and
// unknown word order codes leave the word order alone (the nibble swap still
// applies to sizes 2, 4 and 8 only).
void reorder_value(std::int32_t word_order, std::uint8_t nibble_swap,
                   std::span<std::uint8_t> value) noexcept;

// The same with the entry's word order and nibble-swap flag; size in bytes.
// A null entry or bytes, or a size other than 2, 4 or 8 does nothing.
void reorder_value(const mapdata_entry *entry, void *bytes, int size) noexcept;

// Exchanges the two 4-bit halves of each of length bytes (0xAB -> 0xBA).
// A null buffer or a length of 0 or less does nothing.
void swap_nibbles(void *buffer, int length) noexcept;

// Exchanges the two bytes of each of count 16-bit registers. A null buffer or
// a count of 0 or less does nothing.
void swap_register_bytes(void *buffer, int count) noexcept;

// A text value's registers as word_order and nibble_swap want them: under
// word order Word the two bytes of each of the count registers are
// exchanged, then, when nibble_swap is not 0, the nibbles of those 2 * count
// bytes. Like the others its own inverse. A count of 0 or less does nothing.
namespace dravink {
void reorder_text(std::int32_t word_order, std::uint8_t nibble_swap, void *bytes,
                  int count) noexcept;

// The same with the entry's word order and nibble-swap flag.
void reorder_text(const mapdata_entry &entry, void *bytes, int count) noexcept;
}  // namespace dravink
