/*
 * Reads a text as one of the MQTT data types and returns a tagged result. The type code selects a
 * Boolean, numeric or text reading, and each fills one field of mqtt_reading and sets kind to
 * match. A caller must check status before it uses that field.
 */
#include "write/mqtt_reading.h"

#include <strings.h>

#include <cstring>
#include <optional>

#include "mapping/mapdata.h"
#include "write/number_text.h"

namespace dravink {

namespace {

// The whole text must match, unlike the numeric readings: " true" and "01" are both refused.
mqtt_reading read_boolean(const char *text) {
    mqtt_reading r;
    r.kind = mqtt_value_kind::boolean;
    if (strcasecmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
        r.status = mqtt_read_status::ok;
        r.flag = 1;
    } else if (strcasecmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
        r.status = mqtt_read_status::ok;
        r.flag = 0;
    } else {
        r.status = mqtt_read_status::bad_boolean;
    }
    return r;
}

// The member pointer names the field to fill, and T ties it to the parsed value, so a signed
// result cannot be stored in the unsigned field.
template <typename T>
mqtt_reading number(mqtt_value_kind kind, const std::optional<T> &value, T mqtt_reading::*slot) {
    mqtt_reading r;
    r.kind = kind;
    // A failed reading still carries its kind, with the value field left at 0.
    if (!value) {
        r.status = mqtt_read_status::not_a_number;
        return r;
    }
    r.status = mqtt_read_status::ok;
    r.*slot = *value;
    return r;
}

}  // namespace

mqtt_reading mqtt_value_read(std::int32_t mqtt_type, const char *text) noexcept {
    if (!text) text = "";
    switch (mqtt_type) {
        case DATA_TYPE_BOOLEAN:
            return read_boolean(text);
        case DATA_TYPE_INTEGER:
            // Limited at 32 bits although the field has 64: "3000000000" gives 2147483647.
            return number(mqtt_value_kind::sint, read_leading_signed(text, 32),
                          &mqtt_reading::sint);
        case DATA_TYPE_UNSIGNED_INTEGER:
            return number(mqtt_value_kind::uint, read_leading_unsigned(text, 32),
                          &mqtt_reading::uint);
        case DATA_TYPE_FLOAT:
            return number(mqtt_value_kind::real, read_leading_real(text), &mqtt_reading::real);
        case DATA_TYPE_LONG_INTEGER:
            return number(mqtt_value_kind::sint, read_leading_signed(text, 64),
                          &mqtt_reading::sint);
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            return number(mqtt_value_kind::uint, read_leading_unsigned(text, 64),
                          &mqtt_reading::uint);
        case DATA_TYPE_STRING: {
            mqtt_reading r;
            r.status = mqtt_read_status::ok;
            r.kind = mqtt_value_kind::text;
            r.text = text;
            return r;
        }
        default:
            // A default reading already has the status unknown_type.
            return {};
    }
}

}  // namespace dravink
