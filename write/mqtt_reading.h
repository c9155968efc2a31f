// The second step of reading a received value: its text read as the entry's
// MQTT data type, the type in which the gateway exchanges the value with the
// broker. The result picks the encoder (write/encoders.h) that turns it into
// the entry's Modbus data type.
//
// Pure; any thread. The text is borrowed and a String reading points to it.
#pragma once

#include <cstdint>

namespace dravink {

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
};

// Reads text as the data type code mqtt_type (see number_text.h for the
// number rules). A null text reads as the empty text.
mqtt_reading mqtt_value_read(std::int32_t mqtt_type, const char *text) noexcept;

}  // namespace dravink
