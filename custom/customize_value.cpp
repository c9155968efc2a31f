/*
 * Turns one mapping entry into the text that replaces its keyword in an outbound message. A value
 * count above 1 takes the array path, any other count the single path; both copy the raw data
 * first, then decode and format from that copy. Numeric results pass one last check of their text,
 * and an empty result travels up unchanged, so one bad number withholds the whole value. Single
 * decoding leaves its result in the entry itself, while numeric array elements go through locals.
 */
#include "custom/customize_value.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "base/log.h"
#include "codec/saturate.h"
#include "engine/entry_snapshot.h"
#include "mapping/mapdata.h"
#include "publish/array_values.h"
#include "publish/decode.h"

using dravink::saturate_cast;
using dravink::value_kind;

namespace {

// Big enough for any "%f" of a double (at most 309 digits and 8 more).
constexpr std::size_t VALUE_TEXT_SIZE = 512;

// Wraps the buffer so that format can return it by value; no std::string is built until number
// accepts the text.
struct value_text {
    char text[VALUE_TEXT_SIZE];
};

// The attribute makes the compiler check the arguments against fmt. It needs this separate
// declaration because GCC does not accept it in that place on a definition.
value_text format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
value_text format(const char *fmt, ...) {
    value_text v;
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(v.text, sizeof v.text, fmt, ap);
    va_end(ap);
    return v;
}

double scaled(const mapdata_entry &e, double v) {
    // One rounding, as a fused multiply-add: the same on every target.
    return std::fma(v, e.multiplier, e.offset);
}

// The 64-bit rules, shared by Long-Integer values and every integer element.
std::int64_t scale_signed64(const mapdata_entry &e, std::int64_t v, bool frac) {
    // A double holds whole numbers exactly only up to 2^53, so larger raw values are rounded
    // before scaling here; the integer path below avoids that.
    if (frac) return saturate_cast<std::int64_t>(scaled(e, static_cast<double>(v)));
    return dravink::wrap_mul_add64(saturate_cast<std::int64_t>(e.offset),
                                   saturate_cast<std::int64_t>(e.multiplier), v);
}

std::uint64_t scale_unsigned64(const mapdata_entry &e, std::uint64_t v, bool frac) {
    if (frac) return saturate_cast<std::uint64_t>(scaled(e, static_cast<double>(v)));
    // Unsigned arithmetic wraps modulo 2^64; the saturation covers the two factors, not the
    // result.
    return saturate_cast<std::uint64_t>(e.offset) + saturate_cast<std::uint64_t>(e.multiplier) * v;
}

// A numeric text, or nothing when it cannot stand as a number.
std::optional<std::string> number(const value_text &v) {
    if (!cust_numeric_text(v.text)) return std::nullopt;
    return std::string(v.text);
}

std::optional<std::string> single_value(mapdata_entry *e, bool frac) {
    std::uint8_t raw[MAPDATA_VALUE_SIZE + 2];
    dravink::entry_snapshot_raw(*e, raw);
    switch (e->mqtt_type) {
        case DATA_TYPE_INTEGER: {
            mbdata2mqtt_int(e, raw);
            // Cut to 32 bits before scaling, on both paths.
            const auto v = static_cast<std::int32_t>(e->value.i64);
            // Example: a decoded 4294967301 (2^32 + 5) is cut to 5, and with multiplier 2 and
            // offset 1 the text is "11".
            const std::int32_t result =
                frac ? saturate_cast<std::int32_t>(scaled(*e, v))
                     : dravink::wrap_mul_add32(saturate_cast<std::int32_t>(e->offset),
                                               saturate_cast<std::int32_t>(e->multiplier), v);
            return number(format("%d", result));
        }
        case DATA_TYPE_UNSIGNED_INTEGER: {
            mbdata2mqtt_uint(e, raw);
            const auto v = static_cast<std::uint32_t>(e->value.u64);
            // Without a fraction the result wraps at 32 bits: 4294967295 with multiplier 2 and
            // offset 3 gives "1".
            const std::uint32_t result = frac ? saturate_cast<std::uint32_t>(scaled(*e, v))
                                              : saturate_cast<std::uint32_t>(e->offset) +
                                                    v * saturate_cast<std::uint32_t>(e->multiplier);
            return number(format("%u", result));
        }
        // From here on the full 64 bits are scaled, without the cut of the two cases above.
        case DATA_TYPE_LONG_INTEGER:
            mbdata2mqtt_int(e, raw);
            return number(format("%ld", static_cast<long>(scale_signed64(*e, e->value.i64, frac))));
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            mbdata2mqtt_uint(e, raw);
            return number(format(
                "%lu", static_cast<unsigned long>(scale_unsigned64(*e, e->value.u64, frac))));
        case DATA_TYPE_FLOAT:
            mbdata2mqtt_float(e, raw);
            // frac plays no part, as the sum is always made in double: 21.5 with multiplier 1 and
            // offset 0 gives "21.500000".
            return number(format("%f", scaled(*e, e->value.f64)));
        case DATA_TYPE_STRING:
            mbdata2mqtt_string(e, raw);
            // Text bypasses number, so letters or an empty string are valid values here and do not
            // drop the message.
            return std::string(e->value.text);
        default:
            mbdata2mqtt_bool(e, raw);
            return std::string(e->value.flag ? "true" : "false");
    }
}

// Element i of a numeric or String array as its text; nothing when it
// cannot stand in the message.
std::optional<std::string> element_text(mapdata_entry *e, const std::uint8_t *raw_array, int i,
                                        bool frac) {
    // Strings are taken straight from the whole array and need neither the element bytes nor the
    // numeric check.
    if (e->mqtt_type == DATA_TYPE_STRING) return std::string(array_string_element(e, raw_array, i));
    std::uint8_t element[ARRAY_ELEMENT_SIZE];
    array_element_bytes(e, raw_array, i, element);
    switch (dravink::data_type_kind(e->mqtt_type)) {
        case value_kind::floating: {
            double v = 0.0;
            data2mqtt_float(e, element, &v, i);
            return number(format("%f", scaled(*e, v)));
        }
        case value_kind::unsigned_int: {
            std::uint64_t v = 0;
            data2mqtt_uint(e, element, &v, i);
            return number(format("%lu", static_cast<unsigned long>(scale_unsigned64(*e, v, frac))));
        }
        // Signed types only: array_value has already sent the boolean kind elsewhere. An Integer
        // element keeps 64 bits here, whereas single_value cuts it to 32.
        default: {
            std::int64_t v = 0;
            data2mqtt_int(e, element, &v, i);
            return number(format("%ld", static_cast<long>(scale_signed64(*e, v, frac))));
        }
    }
}

std::optional<std::string> array_value(mapdata_entry *e, bool frac) {
    // Texts of coils or discrete inputs have no form at all.
    if (e->mqtt_type == DATA_TYPE_STRING && e->fc != 3 && e->fc != 4) return std::nullopt;
    std::uint8_t raw_array[MAPDATA_RAW_ARRAY_SIZE];
    dravink::entry_snapshot_raw_array(*e, raw_array);
    // Booleans leave before the loop because they are neither scaled nor checked as numbers.
    if (dravink::data_type_kind(e->mqtt_type) == value_kind::boolean)
        return bd_cust_mqtt_bool(e, raw_array);
    std::string list;
    const int n = array_element_count(e);
    for (int i = 0; i < n; ++i) {
        std::optional<std::string> element = element_text(e, raw_array, i, frac);
        // A list with a gap would shift the later elements, so one unusable element gives up all
        // of them: 1.5 followed by NaN yields nothing, not "1.500000,".
        if (!element) return std::nullopt;
        if (i > 0) list += ',';
        list += *element;
    }
    return list;
}

}  // namespace

// Accepts "-12.50"; rejects "1.2.3", "+5", "1e5" and "inf".
bool cust_numeric_text(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    // Tested after the sign is removed, so a lone "-" fails as well as an empty text.
    if (text.empty()) return false;
    int points = 0;
    for (const char c : text) {
        if (c == '.') {
            if (++points > 1) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> build_customize_value(mapdata_entry *entry, bool frac) noexcept {
    if (!entry) return std::nullopt;
    // The function is noexcept, so an allocation failure that got past this handler would end the
    // process.
    try {
        return entry->count > 1 ? array_value(entry, frac) : single_value(entry, frac);
    } catch (const std::bad_alloc &) {
        DLOG_ERROR("[mqtt cust] %s: Memory allocation failed", "build_customize_value");
        return std::nullopt;
    }
}

std::optional<std::string> bd_cust_mqtt_bool(mapdata_entry *entry,
                                             const std::uint8_t *raw_array) noexcept {
    // This function can be called directly, so it checks its own arguments and catches its own
    // allocation failure; being noexcept, it could not pass one on to build_customize_value.
    if (!entry || !raw_array) return std::nullopt;
    std::string list;
    try {
        const int n = array_element_count(entry);
        for (int i = 0; i < n; ++i) {
            const array_bool_bits b = array_bool_element(entry, raw_array, i);
            log_bool_element("[mqtt cust]", *entry, i, b);
            if (i > 0) list += ',';
            // Any set bit counts as true, so a register value of 4 gives "true" just as 1 does.
            list += b.bits != 0 ? "true" : "false";
        }
    } catch (const std::bad_alloc &) {
        DLOG_ERROR("[mqtt cust] %s: Memory allocation failed", "build_customize_value");
        return std::nullopt;
    }
    return list;
}
