#include "write/encode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "base/log.h"
#include "codec/saturate.h"
#include "codec/scaling.h"
#include "engine/mbwrite_plan.h"
#include "mapping/mapdata.h"
#include "write/number_text.h"
#include "write/received_value.h"
#include "write/write_ack.h"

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

// The registers a number of entry e is written to: 1, 2 or 4, or 0 for
// coils and for counts that are not written at all.
int value_registers(const mapdata_entry &e) {
    if (e.fc != 6 && e.fc != 16) return 0;
    return std::max(mbwrite_register_count(e, false), 0);
}

bool holds(const register_range &r, const whole_value &n) {
    if (n.beyond) return false;
    if (!n.negative || n.magnitude == 0) return n.magnitude <= r.high;
    // -low as unsigned, so that INT64_MIN has its magnitude too.
    return n.magnitude <= std::uint64_t{0} - static_cast<std::uint64_t>(r.low);
}

// An integer result, or out_of_range when the entry's registers cannot hold
// the number n it stands for.
encoded_value with_integer(const mapdata_entry &e, std::uint64_t bits, const whole_value &n) {
    encoded_value r = with_bits(e, bits);
    r.whole = n;
    const int k = value_registers(e);
    const std::optional<register_range> range = integer_register_range(e.data_type, k);
    if (range && !holds(*range, n)) {
        r.status = encode_status::out_of_range;
        r.registers = k;
        r.range = *range;
    }
    return r;
}

// a - b exactly: the magnitude of a difference of two 64-bit numbers fits
// 64 bits.
template <typename T>
whole_value difference(T a, T b) {
    whole_value n;
    n.negative = a < b;
    n.magnitude = n.negative ? static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)
                             : static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);
    return n;
}

// n / m truncated toward zero, exactly; a divisor of 0 divides nothing.
whole_value quotient(whole_value n, std::uint64_t m) {
    if (m != 0) n.magnitude /= m;
    return n;
}

whole_value quotient(whole_value n, std::int64_t m) {
    if (m >= 0) return quotient(n, static_cast<std::uint64_t>(m));
    n = quotient(n, std::uint64_t{0} - static_cast<std::uint64_t>(m));
    n.negative = !n.negative;
    return n;
}

// A double's integer part.
whole_value whole_of(double d) {
    whole_value n;
    const double t = std::trunc(d);
    constexpr double two_64 = 18446744073709551616.0;
    if (std::isnan(t) || std::fabs(t) >= two_64) {
        n.beyond = true;
        n.approx = t;
        return n;
    }
    n.negative = t < 0;
    n.magnitude = static_cast<std::uint64_t>(std::fabs(t));
    return n;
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
    return data_type_kind(type) == value_kind::signed_int;
}

// An integer result: the bits the request takes, and the number they stand for.
struct integer_result {
    std::uint64_t bits = 0;
    whole_value whole;
};

// r through its "%lf" text, read back as an integer of the Modbus data type:
// the text keeps six decimals, so rounding there decides the integer part.
std::optional<integer_result> via_lf_text(std::int32_t type, double r) {
    const data_type_info *t = data_type_of(type);
    const int bits = t && t->registers == 2 ? 32 : 64;
    if (std::isnan(r)) return std::nullopt;
    // "inf" holds no digits, but an infinite value lies beyond every range:
    // it takes the limit the reading gives any number too large for it.
    const double finite = std::isinf(r) ? std::copysign(DBL_MAX, r) : r;
    char text[LF_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%lf", finite);
    const std::optional<leading_whole> lead = read_leading_whole(text);
    if (!lead) return std::nullopt;
    integer_result out;
    out.whole = lead->overflow ? whole_of(finite) : whole_value{lead->negative, lead->magnitude};
    if (is_signed_integer(type))
        out.bits = static_cast<std::uint64_t>(read_leading_signed(text, bits).value_or(0));
    else
        out.bits = read_leading_unsigned(text, bits).value_or(0);
    return out;
}

// The fractional formula for the integer types, saturated into 64 bits.
integer_result fractional(const mapdata_entry &e, double v) {
    const double d = unscale(v, e);
    if (is_signed_integer(e.data_type))
        return {static_cast<std::uint64_t>(saturate_cast<std::int64_t>(d)), whole_of(d)};
    // An unsigned type takes a negative result as 0 (NaN stays no number).
    return {saturate_cast<std::uint64_t>(d), whole_of(d < 0.0 ? 0.0 : d)};
}

encoded_value with_integer(const mapdata_entry &e, const integer_result &r) {
    return with_integer(e, r.bits, r.whole);
}

// What a reading of the MQTT data type holds.
register_range mqtt_type_range(std::int32_t mqtt_type) {
    switch (mqtt_type) {
        case DATA_TYPE_INTEGER:
            return {INT32_MIN, INT32_MAX};
        case DATA_TYPE_UNSIGNED_INTEGER:
            return {0, UINT32_MAX};
        case DATA_TYPE_LONG_INTEGER:
            return {INT64_MIN, INT64_MAX};
        default:
            return {0, UINT64_MAX};
    }
}

void log_out_of_range(const mapdata_entry &e, const encoded_value &v,
                      std::optional<std::size_t> index) {
    char number[32];
    const whole_value &n = v.whole;
    if (n.beyond)
        std::snprintf(number, sizeof number, "%.6g", n.approx);
    else
        std::snprintf(number, sizeof number, "%s%lu", n.negative && n.magnitude ? "-" : "",
                      static_cast<unsigned long>(n.magnitude));
    const element_text at(index);
    if (v.registers == 0) {
        DLOG_WARN(
            "[modbus] (%s) %svalue %s is out of range for its MQTT data type (%ld to %lu), "
            "write refused (topic %s)",
            e.name.c_str(), at.text, number, static_cast<long>(v.range.low),
            static_cast<unsigned long>(v.range.high), e.topic.c_str());
        return;
    }
    DLOG_WARN(
        "[modbus] (%s) %sregister value %s is out of range for %d register%s (%ld to %lu), "
        "write refused (topic %s)",
        e.name.c_str(), at.text, number, v.registers, v.registers == 1 ? "" : "s",
        static_cast<long>(v.range.low), static_cast<unsigned long>(v.range.high), e.topic.c_str());
}

}  // namespace

encoded_value encode_beyond(const mapdata_entry &e, bool negative, std::uint64_t magnitude,
                            bool overflow, double approx) noexcept {
    encoded_value r = value_of(e);
    r.status = encode_status::out_of_range;
    r.whole = {negative, overflow ? 0 : magnitude, overflow, approx};
    r.registers = value_registers(e);
    // What both the reading and the registers hold: the registers may hold
    // more than the MQTT data type reads (two registers take -2^31 to
    // 2^32 - 1), and the line must name a range the number lies outside.
    const register_range mqtt = mqtt_type_range(e.mqtt_type);
    const std::optional<register_range> range = integer_register_range(e.data_type, r.registers);
    r.range = mqtt;
    if (range) {
        r.range.low = std::max(range->low, mqtt.low);
        r.range.high = std::min(range->high, mqtt.high);
    } else {
        r.registers = 0;
    }
    return r;
}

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
            const std::optional<integer_result> r = via_lf_text(e.data_type, unscale(v, e));
            if (!r) return {};
            return with_integer(e, *r);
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
            if (fractional_scaling(e))
                return with_integer(e, fractional(e, static_cast<double>(v)));
            // Whole numbers convert exactly; the quotient truncates toward zero.
            const auto m = saturate_cast<std::int64_t>(e.multiplier);
            const auto o = saturate_cast<std::int64_t>(e.offset);
            return with_integer(e, static_cast<std::uint64_t>(wrap_div(wrap_sub(v, o), m)),
                                quotient(difference(v, o), m));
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
                return with_integer(e, fractional(e, static_cast<double>(v)));
            const auto m = saturate_cast<std::uint64_t>(e.multiplier);
            const auto o = saturate_cast<std::uint64_t>(e.offset);
            const std::uint64_t d = v - o;
            return with_integer(e, m == 0 ? d : d / m, quotient(difference(v, o), m));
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

bool accept_encoded(const mapdata_entry &e, const encoded_value &v,
                    std::optional<std::size_t> index) noexcept {
    if (v.status == encode_status::mismatch)
        DLOG_WARN("[modbus] (%s) incorrect modbus data type (%s)", e.name.c_str(), v.mismatch);
    else if (v.status == encode_status::out_of_range)
        log_out_of_range(e, v, index);
    if (v.status == encode_status::out_of_range)
        write_ack_refuse(write_refusal::out_of_range);
    else if (v.status != encode_status::value)
        write_ack_refuse(write_refusal::type_mismatch);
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
