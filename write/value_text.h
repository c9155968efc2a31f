// The first step of reading a received value: a JSON value rendered as the
// text that the readings by MQTT data type take apart. Shared by single
// values and by the elements of array writes.
//
// Called on the MQTT thread while the parsed message is alive; the text may
// point into the JSON value (a string) or into the record's own buffer.
#pragma once

#include <jansson.h>

#include <cstddef>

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
bool json_value_text(const json_t *value, value_text &out) noexcept;

}  // namespace dravink
