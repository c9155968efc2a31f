// The value text an outbound custom message puts in place of an entry's
// keyword: the entry's current value decoded, scaled and formatted, without
// quotes (a template that wants a JSON string writes the quotes itself).
//
// Called on the custom message task by customize_msg_send (and by tests).
// The entry is borrowed. Its stored read data is copied out first
// (engine/entry_snapshot.h), because the poll thread stores new data
// meanwhile; the decoders then write entry->value, which nothing else
// writes while custom messages are on. Decoder log lines as when publishing
// JSON ("[mqtt data] ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct mapdata_entry;

// Whether text may stand as a number in a custom message: not empty, one
// optional leading "-", then only digits with at most one ".". A Float that
// is not finite prints as letters ("nan", "-inf") and fails.
bool cust_numeric_text(std::string_view text) noexcept;

// The value text of the entry, or nothing when the message is to be dropped.
// frac: the multiplier or the offset has a fraction (fractional_scaling).
//
// Value count 1, by MQTT data type: Integer "%d" of int32(offset) +
// v * int32(multiplier) in 32-bit (frac: v cut to its low 32 bits, then
// v * multiplier + offset in double, saturated into 32 bits); Unsigned-Integer
// "%u" likewise unsigned; Long-Integer "%ld" and Unsigned-Long-Integer "%lu"
// as the published JSON value; Float "%f" of v * multiplier + offset; String
// the decoded text; Boolean and unknown codes "true" or "false".
//
// Value count above 1: the element texts joined by "," (no spaces, no
// brackets): Integer and Long-Integer "%ld", the unsigned types "%lu", both
// in 64 bits; Float "%f"; String the element text (function codes 3 and 4
// only); Boolean and unknown codes as bd_cust_mqtt_bool.
//
// Dropped (nothing, without a log line): a numeric text that fails
// cust_numeric_text, a String array of a function code other than 3 or 4.
// Also nothing when memory runs out, after "[mqtt cust] build_customize_value:
// Memory allocation failed".
std::optional<std::string> build_customize_value(mapdata_entry *entry, bool frac) noexcept;

// The elements of a Boolean (or unknown type) array entry from raw_array
// (MAPDATA_RAW_ARRAY_SIZE bytes copied out of the entry), "true" or "false"
// each, joined by ",". Each is logged as "[mqtt cust] <name>: array_idx=<i>
// mb(<Modbus type>)=0x.. -> mqtt(bool)=<0|1>", the bits shown as "%02x" for
// coils and discrete inputs and as "%08x", "%lx" or "%04x" for 2, 4 or other
// registers per value. Nothing for a null argument or when memory runs out.
std::optional<std::string> bd_cust_mqtt_bool(mapdata_entry *entry,
                                             const std::uint8_t *raw_array) noexcept;
