// Readers of one field of the mapping file: the pieces the column rules of
// mapping/csv_columns.h are made of. Pure functions of the field's text (and
// of the entry they fill); any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "mapping/mapdata.h"

namespace dravink {

// Not empty and only the characters 0 to 9.
bool is_digits(std::string_view text);

// The decimal number of a digits text modulo 65536, exact for any length.
std::uint32_t digits_mod_65536(std::string_view digits);

// A digits text whose number lies in [low, high], however long the text.
bool digits_within(std::string_view text, std::uint32_t low, std::uint32_t high);
// That number, or fallback for any other text.
std::uint32_t digits_in_range(std::string_view text, std::uint32_t low, std::uint32_t high,
                              std::uint32_t fallback);

// The leading decimal number of a text, as the C library's atof reads it
// (leading white space, an optional sign, digits with an optional fraction
// and exponent), but without hexadecimal, infinity or NaN forms. A text with
// no such number, or one outside the range of a double, reads as 0.
double leading_decimal(std::string_view text);

// The whole field a decimal number of 0 or more ("0.5", "2", "1e-3"). A
// sign, blanks, text after the number, inf and nan are no deadband: a typing
// slip must not silence an entry.
bool deadband_number(std::string_view text, double *out);
double deadband_or_zero(std::string_view text);

// Yes/true/1 give 1; every other text (no/false/0 included) leaves 0.
std::uint8_t flag_word(std::string_view text);
// One of the words above, no/false/0 or empty.
bool known_flag_word(std::string_view text);

// A serial port name or an IPv4 address in dotted-decimal form.
bool parse_device(std::string_view text, mbdevice &dev);
// The TCP port, or the serial framing (after parse_device).
bool parse_port_or_framing(std::string_view text, mbdevice &dev);
bool parse_function_code(std::string_view text, std::uint32_t &fc);

// "L" or "L#N": registers (or bits) per value and number of values, checked
// against the function code fc. Null, with *length and *count set, when it
// is taken; otherwise why not.
const char *length_problem(std::string_view text, std::uint32_t fc, std::int32_t *length,
                           std::int32_t *count);

}  // namespace dravink
