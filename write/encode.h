// The arithmetic of the five write encoders: a value read as the entry's MQTT
// data type becomes the value of the entry's Modbus data type, with the
// inverse of the entry's scaling, raw = (value - offset) / multiplier.
//
// Pure: reads the entry's configuration and writes nothing; only
// accept_encoded logs. The single-value encoders (write/single_write.h) queue
// the result and the array fill variants (write/array_write.h) pack it.
// Any thread.
//
// Rules that hold for every encoder:
// - Integer and Unsigned-Integer results are 64-bit here; the request keeps
//   their low 32 bits.
// - An integer result that the entry's registers cannot hold in their signed
//   or unsigned reading (codec/register_pack.h: -32768 to 65535 for one
//   register ...) is refused, never cut to the registers' width: a wrapped
//   value would reach the device as another number. The range is judged on
//   the integer the arithmetic stands for (whole_value), so a negative result
//   that an unsigned type holds as its two's complement passes: -5 goes to
//   one register as 0xFFFB whichever integer type the entry has. Function
//   codes 6 and 16 only; coils take any number as on or off.
// - Conversions from double truncate toward zero and saturate at the target's
//   limits (an unsigned target takes a negative result as 0).
// - A multiplier of 0 (a mapping line that ends before that column) has no
//   inverse: the value is not divided, raw = value - offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "codec/register_pack.h"
#include "engine/mbwrite_queue.h"

struct mapdata_entry;

namespace dravink {

enum class encode_status {
    value,         // the entry's Modbus data type takes the value
    mismatch,      // it cannot ("incorrect modbus data type"); see mismatch
    none,          // no value at all: an unknown type code, or no number
    out_of_range,  // an integer the entry's registers cannot hold; see whole, range
};

// An integer result as the arithmetic means it, before the request keeps its
// low 32 or 64 bits: sign and magnitude, exact while the magnitude fits 64
// bits; beyond that, or for a NaN, only approx is known.
struct whole_value {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool beyond = false;
    double approx = 0.0;
};

struct encoded_value {
    encode_status status = encode_status::none;
    std::int32_t type = 0;           // the entry's Modbus data type: the request's type
    std::uint8_t flag = 0;           // Boolean: 0 or 1
    std::uint64_t bits = 0;          // the four integer types; two's complement when signed
    float single = 0.0f;             // Float: the nearest single-precision value
    const char *text = nullptr;      // String: borrowed from the caller
    const char *mismatch = nullptr;  // "boolean to string", "string to int", ...
    whole_value whole;               // the integer types: the number bits stands for
    int registers = 0;               // out_of_range: the registers the value was for,
    register_range range;            // and what they hold
};

// A received integer that lies beyond its MQTT data type's range (a
// reading's beyond, whole and approx): never written, whatever the entry's
// registers would make of the limit the reading holds. out_of_range with the
// entry's registers and what they hold, or with the MQTT data type's own
// range when the entry's data type has no integer registers.
encoded_value encode_beyond(const mapdata_entry &e, bool negative, std::uint64_t magnitude,
                            bool overflow, double approx) noexcept;

// Modbus data type Boolean takes v; the others take 0 or 1 (1.0 or 0.0 for
// Float); String is a mismatch. Never scaled.
encoded_value encode_bool(const mapdata_entry &e, std::uint8_t v) noexcept;

// Boolean: v != 0 (never scaled). Float: (v - o) / m. The integer types take
// r = (v - o) / m through its "%lf" text, read back as the type's scanf
// conversion would ("%d", "%u", "%ld", "%lu", see number_text.h): so the
// integer part of r as printed with six decimals (12.9999996 gives 13) and a
// negative r wraps for the unsigned types (-1 gives 4294967295 as
// Unsigned-Integer); an infinite r takes the limits. The range check takes
// that integer part with its sign, however many digits it has.
encoded_value encode_double(const mapdata_entry &e, double v) noexcept;

// Boolean: v != 0. Integer types: with whole scaling (neither multiplier nor
// offset has a fraction, codec/scaling.h) (v - o) / m in signed
// 64-bit integer arithmetic, wrapping; with fractional scaling in double,
// saturated into a signed (Integer, Long) or unsigned (the unsigned types)
// 64-bit integer. The range check takes the exact quotient, or the double
// truncated (0 for an unsigned type when it is negative). Float: the low 32 bits of v as a signed
// 32-bit t, t - o saturated into a signed 32-bit integer, that divided by m in double.
encoded_value encode_int(const mapdata_entry &e, std::int64_t v) noexcept;

// As encode_int with v unsigned: whole scaling works in unsigned 64-bit
// arithmetic, wrapping; a negative multiplier or offset, which that
// arithmetic cannot carry, takes the fractional (double) formula instead.
// Float: t the low 32 bits of v unsigned, t - o saturated into an unsigned
// 32-bit integer (negative gives 0), divided by m in double.
encoded_value encode_uint(const mapdata_entry &e, std::uint64_t v) noexcept;

// String takes the text (the request cuts it after 63 characters); every other
// Modbus data type is a mismatch.
encoded_value encode_string(const mapdata_entry &e, const char *text) noexcept;

// The element value record of an array write: the value laid out like the
// value of a single write request (32-bit types narrowed, Float as a single,
// text copied up to 64 bytes, the rest zero).
struct wr_element {
    std::int32_t type = 0;
    mbwrite_value value{};
};

wr_element to_element(const encoded_value &v) noexcept;

// True when v holds a value of the entry's Modbus data type. Otherwise logs,
// for a type mismatch, "[modbus] (<name>) incorrect modbus data type
// (<what>)", and for a value out of range "[modbus] (<name>) register value
// <n> is out of range for <k> register(s) (<low> to <high>), write refused
// (topic <topic>)", with "array_idx=<index>, " before "register" for the
// element of an array (index given).
bool accept_encoded(const mapdata_entry &e, const encoded_value &v,
                    std::optional<std::size_t> index = std::nullopt) noexcept;

}  // namespace dravink
