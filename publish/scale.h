// Scaling of a decoded value by the entry's multiplier and offset, and the
// form in which it is published.
//
// Called on the publishing thread (see publish/decode.h); the entry is
// borrowed; writes entry->value through the decoders.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

struct mapdata_entry;

// A scaled value in the form it is published, before it becomes JSON: what
// lets the publisher update the member of its last message in place instead
// of building a new one. Lives on the caller's stack.
struct scaled_value {
    enum class kind_type { none, integer, text, flag };
    kind_type kind = kind_type::none;
    std::int64_t number = 0;     // integer; flag: 0 or 1
    const char *text = nullptr;  // text: buffer or the entry's value text
    // text is a number's ("%u", "%lu", "%f" of a finite value), which goes
    // out as a JSON number with json_msg_value_number (publish/value_numbers.h).
    bool is_number = false;
    // Big enough for any "%f" of a double (at most 309 digits and 7 more).
    char buffer[512];

    void set_none() noexcept { kind = kind_type::none; }
    void set_integer(std::int64_t v) noexcept {
        kind = kind_type::integer;
        number = v;
    }
    void set_text(const char *t, bool number_text = false) noexcept {
        kind = kind_type::text;
        text = t;
        is_number = number_text;
    }
    void set_flag(bool f) noexcept {
        kind = kind_type::flag;
        number = f ? 1 : 0;
    }
};

// Decodes the raw value for the entry's MQTT data type, applies multiplier
// and offset, logs the scaling line and returns the value to publish as a new
// reference the caller owns: JSON true/false (Boolean and unknown types), a
// JSON integer (Integer, Long-Integer) or a JSON string (the other types).
// Null for a null entry, when jansson cannot allocate, or for a String value
// that is not valid UTF-8.
json_t *scale_value(mapdata_entry *entry) noexcept;

// scale_value in two steps: decoding and scaling (with the scaling line)
// into *out, then the JSON value, a new reference (null as above).
void scale_to(mapdata_entry *entry, scaled_value *out) noexcept;
json_t *scaled_json(const scaled_value &v) noexcept;

// Puts v into slot, a member value of an earlier message, when slot has v's
// JSON type: an integer is set, a text copied only when it differs, a flag
// must already be the same (true and false are shared values). False when
// it does not fit and the member must be built anew (scaled_json).
bool scaled_update(json_t *slot, const scaled_value &v) noexcept;
