// Scaling of a decoded value by the entry's multiplier and offset, and the
// form in which it is published.
//
// Called on the publishing thread (see publish/decode.h); the entry is
// borrowed; writes entry->value through the decoders.
#pragma once

#include <jansson.h>

struct mapdata_entry;

// Decodes the raw value for the entry's MQTT data type, applies multiplier
// and offset, logs the scaling line and returns the value to publish as a new
// reference the caller owns: JSON true/false (Boolean and unknown types), a
// JSON integer (Integer, Long-Integer) or a JSON string (the other types).
// Null for a null entry, when jansson cannot allocate, or for a String value
// that is not valid UTF-8.
json_t *scale_value(mapdata_entry *entry) noexcept;
