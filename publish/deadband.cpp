/*
 * Decides whether an entry's published value has moved far enough to count. deadband_moved chooses
 * the single or the array path; both hand compare a pair of byte sources, current and reference,
 * read with the entry's own type and length. compare turns each into a published_number with the
 * decoding and scaling of the message and measures their distance. These formulas have to stay in
 * step with the code that builds the messages, including array_values.cpp, or the verdict would
 * concern numbers that were never sent.
 */
#include "publish/deadband.h"

#include <cmath>
#include <limits>

#include "codec/saturate.h"
#include "codec/scaling.h"
#include "mapping/mapdata.h"
#include "publish/array_values.h"
#include "publish/decode_rules.h"

using dravink::decode_source;
using dravink::saturate_cast;

namespace {

// A published number in the form its message carries it.
struct published_number {
    // Tells which one of the three fields holds the number; the others stay 0. Both sides of a
    // comparison come from the same entry and so have the same form.
    enum class form { real, signed_int, unsigned_int } kind = form::real;
    double real = 0.0;
    std::int64_t s = 0;
    std::uint64_t u = 0;
};

published_number real(double v) {
    return {published_number::form::real, v, 0, 0};
}
published_number signed_int(std::int64_t v) {
    return {published_number::form::signed_int, 0.0, v, 0};
}
published_number unsigned_int(std::uint64_t v) {
    return {published_number::form::unsigned_int, 0.0, 0, v};
}

// v * multiplier + offset in one rounding, as every published form does it
// on the fractional path.
double fused(double v, const mapdata_entry &e) {
    return std::fma(v, e.multiplier, e.offset);
}

// The signed forms: a single Integer is 32-bit, a Long-Integer and every
// integer array element 64-bit; whole factors wrap, fractional ones saturate.
bool signed_number(const mapdata_entry &e, const decode_source &src, bool wide,
                   published_number *out) {
    std::int64_t v = 0;
    if (!dravink::source_to_int(src, &v)) return false;
    // With multiplier 0.1 and offset 0, 37 and 39 are both published as 3, a distance of 0, while
    // 41 becomes 4, a distance of 1 from either.
    const bool frac = fractional_scaling(e);
    if (wide) {
        *out = signed_int(frac ? saturate_cast<std::int64_t>(fused(static_cast<double>(v), e))
                               : dravink::wrap_mul_add64(saturate_cast<std::int64_t>(e.offset),
                                                         saturate_cast<std::int64_t>(e.multiplier),
                                                         v));
    } else {
        *out = signed_int(frac ? saturate_cast<std::int32_t>(fused(static_cast<double>(v), e))
                               : dravink::wrap_mul_add32(saturate_cast<std::int32_t>(e.offset),
                                                         saturate_cast<std::int32_t>(e.multiplier),
                                                         static_cast<std::int32_t>(v)));
    }
    return true;
}

bool unsigned_number(const mapdata_entry &e, const decode_source &src, bool wide,
                     published_number *out) {
    std::uint64_t v = 0;
    if (!dravink::source_to_uint(src, &v)) return false;
    const bool frac = fractional_scaling(e);
    if (wide) {
        *out = unsigned_int(frac ? saturate_cast<std::uint64_t>(fused(static_cast<double>(v), e))
                                 : saturate_cast<std::uint64_t>(e.offset) +
                                       saturate_cast<std::uint64_t>(e.multiplier) * v);
    } else {
        *out = unsigned_int(
            frac ? saturate_cast<std::uint32_t>(fused(static_cast<double>(v), e))
                 : static_cast<std::uint32_t>(saturate_cast<std::uint32_t>(e.offset) +
                                              saturate_cast<std::uint32_t>(e.multiplier) *
                                                  static_cast<std::uint32_t>(v)));
    }
    return true;
}

// The number published for one value (single: in the width of a single
// value of the MQTT data type; element: 64-bit for every integer type).
bool published(const mapdata_entry &e, const decode_source &src, bool element,
               published_number *out) {
    switch (e.mqtt_type) {
        case DATA_TYPE_FLOAT: {
            double v = 0.0;
            if (!dravink::source_to_float(src, &v)) return false;
            *out = real(fused(v, e));
            return true;
        }
        case DATA_TYPE_INTEGER:
            return signed_number(e, src, element, out);
        case DATA_TYPE_LONG_INTEGER:
            return signed_number(e, src, true, out);
        case DATA_TYPE_UNSIGNED_INTEGER:
            return unsigned_number(e, src, element, out);
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            return unsigned_number(e, src, true, out);
        // Boolean, String and unknown types have no distance; false here becomes -1 in compare.
        default:
            return false;
    }
}

// |a - b|, exact for integers up to rounding the result to a double (which
// keeps every comparison with a deadband that is itself a double right).
double distance(const published_number &a, const published_number &b) {
    switch (a.kind) {
        case published_number::form::signed_int:
            // Subtracting as unsigned avoids signed overflow between far ends of the range. For 5
            // and -3 the wrapped difference is 8, as it should be.
            return static_cast<double>(
                a.s >= b.s ? static_cast<std::uint64_t>(a.s) - static_cast<std::uint64_t>(b.s)
                           : static_cast<std::uint64_t>(b.s) - static_cast<std::uint64_t>(a.s));
        case published_number::form::unsigned_int:
            return static_cast<double>(a.u >= b.u ? a.u - b.u : b.u - a.u);
        case published_number::form::real:
            break;
    }
    // NaN is settled first because every ordered comparison with it is false, so a change from a
    // number to NaN would look like no move. Infinity reaches any finite deadband.
    if (std::isnan(a.real) || std::isnan(b.real))
        return std::isnan(a.real) && std::isnan(b.real) ? 0.0
                                                        : std::numeric_limits<double>::infinity();
    // Infinity minus itself is NaN, so equal values are answered before the subtraction.
    if (a.real == b.real) return 0.0;  // the same infinity included
    return std::fabs(a.real - b.real);
}

// 1 moved, 0 not, -1 no rule for one of the two.
int compare(const mapdata_entry &e, const decode_source &now, const decode_source &then,
            bool element) {
    published_number a;
    published_number b;
    if (!published(e, now, element, &a) || !published(e, then, element, &b)) return -1;
    // A move of exactly the deadband counts as moved.
    return distance(a, b) >= e.deadband ? 1 : 0;
}

// No word order is applied here, so reference must have the same byte layout as raw.
int single_moved(const mapdata_entry &e, const std::uint8_t *reference) {
    return compare(e, {e.data_type, e.data_length, e.raw}, {e.data_type, e.data_length, reference},
                   false);
}

int array_moved(const mapdata_entry &e, const std::uint8_t *reference) {
    const int n = array_element_count(&e);
    int verdict = 0;
    // Stops at the first element that moved or has no rule. With no complete element in the read
    // the verdict stays 0.
    for (int i = 0; i < n && verdict == 0; ++i) {
        std::uint8_t now[ARRAY_ELEMENT_SIZE];
        std::uint8_t then[ARRAY_ELEMENT_SIZE];
        array_element_bytes(&e, e.raw_array.data(), i, now);
        // The reference gets the same reordering as the current data, so it must be kept as read,
        // not already reordered.
        array_element_bytes(&e, reference, i, then);
        verdict =
            compare(e, {e.data_type, e.data_length, now}, {e.data_type, e.data_length, then}, true);
    }
    return verdict;
}

}  // namespace

int deadband_moved(const mapdata_entry *entry, const std::uint8_t *reference) noexcept {
    // Written as a negated comparison so that a NaN deadband is refused as well.
    if (!entry || !reference || !(entry->deadband > 0.0)) return -1;
    return entry->count > 1 ? array_moved(*entry, reference) : single_moved(*entry, reference);
}
