// Whether an entry's scaling is whole or fractional. The read side publishes
// and the write side unscales in integer arithmetic when neither multiplier
// nor offset has a fractional part, and in double otherwise.
//
// Pure; any thread.
#pragma once

struct mapdata_entry;

// True when x differs from its truncation to a 64-bit integer converted back
// to double; true also for NaN and values outside the 64-bit range.
bool has_fraction(double x) noexcept;

// has_fraction of the entry's multiplier or of its offset.
bool fractional_scaling(const mapdata_entry &entry) noexcept;
