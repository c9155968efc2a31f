#include "write/encode.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "base/log.h"
#include "codec/saturate.h"
#include "codec/scaling.h"
#include "mapping/mapdata.h"
#include "write/number_text.h"

namespace dravink {

namespace {

// Big enough for any "%lf" of a double (309 digits, sign, point, six more).
constexpr std::size_t LF_TEXT_SIZE = 320;

// (x - o) / m in double; a multiplier of 0 divides nothing.
double unscale(double x, const mapdata_entry &e) {
    const double d = x - e.offset;
    return e.multiplier == 0.0 ? d : d / e.multiplier;
}

// The nearest single-precision value. A plain conversion of a finite double
// beyond the single range is undefined; rounding takes such values to the
// largest single or, from half a unit beyond it, to infinity.
float to_single(double x) {
    constexpr double overflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    if (std::isnan(x) || std::isinf(x)) return static_cast<float>(x);
    if (std::fabs(x) >= overflow) return std::copysign(std::numeric_limits<float>::infinity(), x);
    if (std::fabs(x) > FLT_MAX) return x > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(x);
}

// Wrapping signed 64-bit arithmetic, without the undefined overflow.
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::int64_t wrap_div(std::int64_t a, std::int64_t b) {
    if (b == 0) return a;
    // The one quotient that does not fit: INT64_MIN / -1 wraps to itself.
    if (b == -1) return wrap_sub(0, a);
    return a / b;
}

encoded_value value_of(const mapdata_entry &e) {
    encoded_value r;
    r.status = encode_status::value;
    r.type = e.data_type;
    return r;
}

encoded_value mismatch(const mapdata_entry &e, const char *what) {
    encoded_value r;
    r.status = encode_status::mismatch;
    r.type = e.data_type;
    r.mismatch = what;
    return r;
}

encoded_value with_bits(const mapdata_entry &e, std::uint64_t bits) {
    encoded_value r = value_of(e);
    r.bits = bits;
    return r;
}

encoded_value with_single(const mapdata_entry &e, double x) {
    encoded_value r = value_of(e);
    r.single = to_single(x);
    return r;
}

encoded_value with_flag(const mapdata_entry &e, bool on) {
    encoded_value r = value_of(e);
    r.flag = on ? 1 : 0;
    return r;
}

bool is_signed_integer(std::int32_t type) {
    return type == DATA_TYPE_INTEGER || type == DATA_TYPE_LONG_INTEGER;
}

// r through its "%lf" text, read back as an integer of the Modbus data type:
// the text keeps six decimals, so rounding there decides the integer part.
std::optional<std::uint64_t> via_lf_text(std::int32_t type, double r) {
    const int bits = (type == DATA_TYPE_INTEGER || type == DATA_TYPE_UNSIGNED_INTEGER) ? 32 : 64;
    if (std::isnan(r)) return std::nullopt;
    // "inf" holds no digits, but an infinite value lies beyond every range:
    // it takes the limit the reading gives any number too large for it.
    char text[LF_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%lf", std::isinf(r) ? std::copysign(DBL_MAX, r) : r);
    if (is_signed_integer(type)) {
        const std::optional<std::int64_t> v = read_leading_signed(text, bits);
        if (!v) return std::nullopt;
        return static_cast<std::uint64_t>(*v);
    }
    return read_leading_unsigned(text, bits);
}

// The fractional formula for the integer types, saturated into 64 bits.
std::uint64_t fractional(const mapdata_entry &e, double v) {
    const double d = unscale(v, e);
    if (is_signed_integer(e.data_type))
        return static_cast<std::uint64_t>(saturate_cast<std::int64_t>(d));
    return saturate_cast<std::uint64_t>(d);
}

}  // namespace

encoded_value encode_bool(const mapdata_entry &e, std::uint8_t v) noexcept {
    switch (e.data_type) {
        case DATA_TYPE_BOOLEAN:
            return with_flag(e, v != 0);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            return with_bits(e, v != 0 ? 1 : 0);
        case DATA_TYPE_FLOAT:
            return with_single(e, v != 0 ? 1.0 : 0.0);
        case DATA_TYPE_STRING:
            return mismatch(e, "boolean to string");
        default:
            return {};
    }
}

encoded_value encode_double(const mapdata_entry &e, double v) noexcept {
    switch (e.data_type) {
        case DATA_TYPE_BOOLEAN:
            return with_flag(e, v != 0.0);
        case DATA_TYPE_FLOAT:
            return with_single(e, unscale(v, e));
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER: {
            const std::optional<std::uint64_t> bits = via_lf_text(e.data_type, unscale(v, e));
            if (!bits) return {};
            return with_bits(e, *bits);
        }
        case DATA_TYPE_STRING:
            return mismatch(e, "double to string");
        default:
            return {};
    }
}

encoded_value encode_int(const mapdata_entry &e, std::int64_t v) noexcept {
    switch (e.data_type) {
        case DATA_TYPE_BOOLEAN:
            return with_flag(e, v != 0);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER: {
            if (fractional_scaling(e)) return with_bits(e, fractional(e, static_cast<double>(v)));
            // Whole numbers convert exactly; the quotient truncates toward zero.
            const auto m = saturate_cast<std::int64_t>(e.multiplier);
            const auto o = saturate_cast<std::int64_t>(e.offset);
            return with_bits(e, static_cast<std::uint64_t>(wrap_div(wrap_sub(v, o), m)));
        }
        case DATA_TYPE_FLOAT: {
            const auto t = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            const auto x = saturate_cast<std::int32_t>(static_cast<double>(t) - e.offset);
            const double m = e.multiplier;
            return with_single(e, m == 0.0 ? x : x / m);
        }
        case DATA_TYPE_STRING:
            return mismatch(e, "int to string");
        default:
            return {};
    }
}

encoded_value encode_uint(const mapdata_entry &e, std::uint64_t v) noexcept {
    switch (e.data_type) {
        case DATA_TYPE_BOOLEAN:
            return with_flag(e, v != 0);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER: {
            // Unsigned arithmetic cannot carry a negative multiplier or offset.
            if (fractional_scaling(e) || e.multiplier < 0.0 || e.offset < 0.0)
                return with_bits(e, fractional(e, static_cast<double>(v)));
            const auto m = saturate_cast<std::uint64_t>(e.multiplier);
            const auto o = saturate_cast<std::uint64_t>(e.offset);
            const std::uint64_t d = v - o;
            return with_bits(e, m == 0 ? d : d / m);
        }
        case DATA_TYPE_FLOAT: {
            const auto t = static_cast<std::uint32_t>(v);
            const auto x = saturate_cast<std::uint32_t>(static_cast<double>(t) - e.offset);
            const double m = e.multiplier;
            return with_single(e, m == 0.0 ? x : x / m);
        }
        case DATA_TYPE_STRING:
            return mismatch(e, "uint to string");
        default:
            return {};
    }
}

encoded_value encode_string(const mapdata_entry &e, const char *text) noexcept {
    switch (e.data_type) {
        case DATA_TYPE_STRING: {
            encoded_value r = value_of(e);
            r.text = text ? text : "";
            return r;
        }
        case DATA_TYPE_BOOLEAN:
            return mismatch(e, "string to boolean");
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
            return mismatch(e, "string to int");
        case DATA_TYPE_UNSIGNED_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            return mismatch(e, "string to uint");
        case DATA_TYPE_FLOAT:
            return mismatch(e, "string to float");
        default:
            return {};
    }
}

bool accept_encoded(const mapdata_entry &e, const encoded_value &v) noexcept {
    if (v.status == encode_status::mismatch)
        DLOG("[modbus] (%s) incorrect modbus data type (%s)", e.name, v.mismatch);
    return v.status == encode_status::value;
}

wr_element to_element(const encoded_value &v) noexcept {
    wr_element el;
    el.type = v.type;
    switch (v.type) {
        case DATA_TYPE_BOOLEAN:
            el.value.flag = v.flag;
            break;
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            el.value.u32 = static_cast<std::uint32_t>(v.bits);
            break;
        case DATA_TYPE_FLOAT:
            el.value.f32 = v.single;
            break;
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            el.value.u64 = v.bits;
            break;
        case DATA_TYPE_STRING:
            if (v.text) std::memcpy(el.value.text, v.text, strnlen(v.text, MAPDATA_VALUE_SIZE));
            break;
        default:
            break;
    }
    return el;
}

}  // namespace dravink
