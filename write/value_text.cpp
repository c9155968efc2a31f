/*
 * Renders a JSON scalar as text so that numbers, strings and Booleans can share the same text
 * readings afterwards.
 */
#include "write/value_text.h"

#include <cstdio>

namespace dravink {

bool json_value_text(const json_t *value, value_text &out) noexcept {
    out.text = nullptr;
    if (!value) return false;
    switch (json_typeof(value)) {
        case JSON_INTEGER:
            std::snprintf(out.buffer, value_text::size, "%ld",
                          static_cast<long>(json_integer_value(value)));
            // text now points into out itself, so a copy of the struct would still refer to the
            // original's buffer.
            out.text = out.buffer;
            return true;
        case JSON_REAL:
            std::snprintf(out.buffer, value_text::size, "%lf", json_real_value(value));
            out.text = out.buffer;
            return true;
        case JSON_STRING:
            // Borrowed, not copied: valid only while the JSON value lives.
            out.text = json_string_value(value);
            return out.text != nullptr;
        case JSON_TRUE:
            out.text = "1";
            return true;
        case JSON_FALSE:
            out.text = "0";
            return true;
        default:
            return false;
    }
}

}  // namespace dravink
