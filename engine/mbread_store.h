// Storing one successful read: the poll thread compares what a read returned
// with what the entry holds, stores it in the entry and logs a change.
//
// Poll thread only, under the bus lock (the stores take the entry's data
// lock as well, see engine/entry_snapshot.h).
#pragma once

#include <cstdint>

#include "mapping/mapdata.h"

// The largest text a single entry holds, in registers.
inline constexpr int MBREAD_TEXT_MAX_REGISTERS = 32;

struct mbread_result {
    bool stored;   // false: nothing was stored and nothing is to be published
    bool changed;  // the stored data differs from what the entry held before
};

// buf holds the n items (one byte each, function codes 1 and 2) or the n
// registers (host order, function codes 3 and 4) of the read. It may be
// rearranged in place (text values). By entry kind:
//   coil/input, count 1: the first item against raw[0];
//   coils/inputs, count > 1: the n bytes against raw_array;
//   registers, count > 1: the 2n bytes against raw_array, as received;
//   registers, count 1, data_length 1, 2, 4: the value in the entry's word
//     order and nibble swap against raw;
//   registers, count 1, other data_length: up to 32 registers as text
//     against raw (raw is rewritten either way); above 32 nothing is stored.
mbread_result mbread_store(mapdata_entry &e, std::uint16_t *buf, int n) noexcept;

// The quantity one read of the entry asks for: data_length values of count
// items, at most what one request can carry (2000 bits or 125 registers).
int mbread_quantity(const mapdata_entry &e) noexcept;
