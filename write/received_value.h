// Reading a received value, for single values and for the elements of array
// writes alike: the JSON value rendered as text, that text read as the
// entry's MQTT data type (the type in which the gateway exchanges the value
// with the broker), and the "[mqtt] recv:" log line of what was read. The
// reading's kind picks the encoder (write/encode.h) that turns it into the
// entry's Modbus data type.
//
// Called on the MQTT thread; texts are borrowed, and a String reading points
// into the text it was read from.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "write/number_text.h"

struct mapdata_entry;

namespace dravink {

// Holds the rendering of one value. Integers take "%ld" and reals "%lf"; the
// buffer fits any "%lf" of a double, so a large real keeps all its digits
// (cut short, its text would read as a smaller number).
struct value_text {
    static constexpr std::size_t size = 320;
    char buffer[size];
    const char *text = nullptr;
};

// A JSON integer as "%ld", a real as "%lf" (six decimals: 0.0000004 becomes
// 0.000000), a string as its own text, true as "1" and false as "0". Returns
// false, leaving out.text null, for null, objects, arrays and a null value.
// The text may point into the JSON value. Pure.
bool json_value_text(const json_t *value, value_text &out) noexcept;

// What stands between "recv: " (or "recv error: ", or the encoders' refusal)
// and the entry's name: "array_idx=<index>, " for an array element, nothing
// for a single value.
struct element_text {
    char text[40] = {};
    explicit element_text(const std::optional<std::size_t> &index) noexcept;
};

enum class mqtt_read_status {
    ok,
    bad_boolean,   // none of "true", "1", "false", "0" (any case)
    not_a_number,  // a numeric type, and the text does not begin with a number
    unknown_type,  // an MQTT data type code outside 0..6
};

// The kind of value a reading produced, one per encoder.
enum class mqtt_value_kind { boolean, real, sint, uint, text };

struct mqtt_reading {
    mqtt_read_status status = mqtt_read_status::unknown_type;
    mqtt_value_kind kind = mqtt_value_kind::boolean;
    std::uint8_t flag = 0;   // boolean: 0 or 1
    std::int64_t sint = 0;   // Integer ("%d", widened with its sign), Long-Integer ("%ld")
    std::uint64_t uint = 0;  // Unsigned-Integer ("%u", widened with zeros), Unsigned-Long ("%lu")
    double real = 0.0;       // Float ("%lf")
    const char *text = nullptr;  // String: the text itself
    // The integer types: the number the text began with lies beyond the
    // MQTT data type's range (sint or uint then hold its limit), as sign and
    // magnitude, exact while it fits 64 bits (otherwise overflow, and approx
    // holds it as a double).
    bool beyond = false;
    leading_whole whole;
    double approx = 0.0;
};

// Reads text as the data type code mqtt_type (see number_text.h for the
// number rules). A null text reads as the empty text. Pure.
mqtt_reading mqtt_value_read(std::int32_t mqtt_type, const char *text) noexcept;

// Reads text as entry e's MQTT data type and logs it: "[mqtt] recv:
// <name>=<value>, multiplier=%lf, offset=%lf" with the value as its type
// prints it ("%d", "%u", "%lf", "%ld", "%lu"; a Boolean as 0 or 1), or
// "[mqtt] recv: <name>=<text>" for a String. For an array element (index
// given) "array_idx=<index>, " follows "recv: ". A text that does not begin
// with a number, for a numeric type, logs "[mqtt] recv error: ...<name>=
// '<first 64 characters>' is not a number" instead; an unrecognised Boolean
// text logs "[mqtt] recv error: array_idx=<index>, <name>=0, multiplier=%lf,
// offset=%lf" for an element and nothing for a single value; an unknown type
// logs nothing.
// The "recv:" line of a successful reading r of entry e's single value,
// behind tag ("[mqtt]" on the JSON write path, "[mqtt cust]" for the custom
// inbound messages): "<tag> recv: <name>=<value>, multiplier=%lf, offset=%lf"
// with the value as read_received shows it, or "<tag> recv: <name>=<text>"
// for a String. Nothing for a reading that is not ok.
void log_received(const char *tag, const mapdata_entry &e, const mqtt_reading &r) noexcept;

mqtt_reading read_received(const mapdata_entry &e, const char *text,
                           std::optional<std::size_t> index) noexcept;

}  // namespace dravink
