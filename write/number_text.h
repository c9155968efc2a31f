// Numbers taken from the front of a received text, the way the scanf
// conversions "%d", "%u", "%ld", "%lu" and "%lf" take them: leading white
// space, an optional sign, then the longest run that forms a number; the rest
// of the text is ignored ("25abc" reads 25, "12.7" read as an integer is 12).
//
// Unlike scanf, every outcome is defined: a text that does not begin with a
// number gives no value, and a number beyond the reading's range is limited
// the way strtol and strtoul limit theirs, at the reading's own width.
//
// Pure functions over a NUL-terminated text the caller owns; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace dravink {

// The integer that leads a text, as sign and magnitude: what the integer
// readings below start from, before they fit it to their width.
struct leading_whole {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;  // more digits than 64 bits hold; magnitude is then 0
};

// Decimal digits only, after white space and a sign; none: no digit there.
std::optional<leading_whole> read_leading_whole(const char *text) noexcept;

// "%d" (bits 32) and "%ld" (bits 64): decimal digits only. A number beyond the
// signed range of that width gives the nearest limit (INT32_MAX, INT64_MIN...).
std::optional<std::int64_t> read_leading_signed(const char *text, int bits) noexcept;

// "%u" (bits 32) and "%lu" (bits 64): decimal digits only. A negative number
// whose magnitude fits the width wraps modulo 2^bits, as the standard unsigned
// conversion does (-1 gives the largest value); any magnitude beyond
// 2^bits - 1, of either sign, gives 2^bits - 1.
std::optional<std::uint64_t> read_leading_unsigned(const char *text, int bits) noexcept;

// "%lf", decimal forms only: digits with an optional fraction and exponent.
// Hexadecimal, infinity and NaN forms are not numbers here ("0x10" reads 0,
// "nan" nothing), so every value read is finite; a number beyond the range of
// a double gives -DBL_MAX or DBL_MAX, one too small for it 0 or a subnormal.
std::optional<double> read_leading_real(const char *text) noexcept;

}  // namespace dravink
