// The deadband comparison: whether the value an entry publishes has moved by
// at least its deadband (CSV column 28) between the read data it was last
// published from and its current read data. Both are decoded and scaled
// exactly as the message shows them (an Integer single value in 32 bits, an
// Integer array element in 64, a Float through its fused multiply-add), so a
// deadband of 2 on an Integer with multiplier 0.1 compares the truncated
// published integers, not the registers.
//
// Installed by the lifecycle as the engine's hook mb_deadband_check
// (engine/publish_hooks.h); runs on the poll thread. Reads the entry's
// configuration and its raw or raw_array; writes nothing (entry->value
// included: the custom message task may be using it) and logs nothing.
#pragma once

#include <cstdint>

struct mapdata_entry;

// reference: what the entry was last published from: 8 bytes in the layout of
// raw for a single value (count 1), for an array the bytes of its elements in
// the layout of raw_array (one per bit for function codes 1 and 2, two per
// register for 3 and 4, as far as one read returns them).
// Returns 1 when the published value (for an array: any element) differs
// from the reference's by the deadband or more, 0 when by less, and -1 when
// no deadband applies: a Boolean, String or unknown MQTT data type, a value
// whose registers per value have no decoding rule, a deadband that is not
// above 0, or a null argument. Two NaN count as equal, NaN and a number as
// moved.
int deadband_moved(const mapdata_entry *entry, const std::uint8_t *reference) noexcept;
