// Scaling of a decoded value by the entry's multiplier and offset, and the
// form in which it is published.
//
// Called on the publishing thread (see publish/decode.h); the entry is
// borrowed; writes entry->value through the decoders.
#pragma once

#include <jansson.h>

struct mapdata_entry;

// True when x differs from its truncation to a 64-bit integer converted back
// to double; true also for NaN and values outside the 64-bit range.
bool has_fraction(double x) noexcept;

// Decodes the raw value for the entry's MQTT data type, applies multiplier
// and offset, logs the scaling line and returns the value to publish as a new
// reference the caller owns: JSON true/false (Boolean and unknown types), a
// JSON integer (Integer, Long-Integer) or a JSON string (the other types).
// Null for a null entry, when jansson cannot allocate, or for a String value
// that is not valid UTF-8.
json_t *scale_value(mapdata_entry *entry) noexcept;
