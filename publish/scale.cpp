/*
 * Computes value * multiplier + offset for an entry and shapes the result for publishing. scale_to
 * picks a publish function by MQTT type; that function has a decoder fill entry->value, scales it
 * and stores the result in a scaled_value. From there scaled_json makes a new JSON value, or
 * scaled_update writes into an existing one. The scaled_value may point into its own buffer or
 * into the entry, so it must be used while both are unchanged.
 */
#include "publish/scale.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "codec/saturate.h"
#include "codec/scaling.h"
#include "mapping/mapdata.h"
#include "publish/decode.h"

using dravink::saturate_cast;

namespace {

const char *mqtt_name(const mapdata_entry *e) {
    return data_type_name(e->mqtt_type);
}

// The result is published as text with six decimals: 2.5 * 2 + 1 gives "6.000000".
void publish_float(mapdata_entry *e, scaled_value *out) {
    mbdata2mqtt_float(e);
    const double v = e->value.f64;
    // One rounding, as a fused multiply-add: the same on every target.
    const double result = std::fma(v, e->multiplier, e->offset);
    DLOG("[mqtt data] %s: mqtt(%s)=(%f * %f) + (%f) = %f", e->name.c_str(), mqtt_name(e), v,
         e->multiplier, e->offset, result);
    std::snprintf(out->buffer, sizeof out->buffer, "%f", result);
    // An infinite or NaN result is still published as text, but not marked as a number, because
    // JSON has no number form for it.
    out->set_text(out->buffer, std::isfinite(result));
}

// With fractional scaling the whole 64-bit value goes through a double and is narrowed only at the
// end: 7 * 0.5 + 0.5 gives 4. Otherwise the factors and the value are narrowed first and the
// arithmetic is done in 32 bits.
void publish_int32(mapdata_entry *e, scaled_value *out) {
    mbdata2mqtt_int(e);
    const std::int64_t v = e->value.i64;
    std::int32_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        // A plain cast of a double outside the target's range would be undefined behaviour.
        result = saturate_cast<std::int32_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %f) + (%f) = %f (%d)", e->name.c_str(), mqtt_name(e),
             static_cast<long>(v), e->multiplier, e->offset, d, result);
    } else {
        const auto m = saturate_cast<std::int32_t>(e->multiplier);
        const auto o = saturate_cast<std::int32_t>(e->offset);
        // A 64-bit source keeps its low 32 bits, as any 32-bit arithmetic would.
        result = dravink::wrap_mul_add32(o, m, static_cast<std::int32_t>(v));
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %d) + (%d) = %d", e->name.c_str(), mqtt_name(e),
             static_cast<long>(v), m, o, result);
    }
    out->set_integer(result);
}

void publish_int64(mapdata_entry *e, scaled_value *out) {
    mbdata2mqtt_int(e);
    const std::int64_t v = e->value.i64;
    std::int64_t result;
    if (fractional_scaling(*e)) {
        // A double holds integers exactly only up to 2^53, so a larger value can lose its low bits
        // here: 9007199254740993 becomes 9007199254740992. The integer branch below multiplies the
        // value as it is.
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::int64_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %f) + (%f) = %f (%ld)", e->name.c_str(), mqtt_name(e),
             static_cast<long>(v), e->multiplier, e->offset, d, static_cast<long>(result));
    } else {
        const auto m = saturate_cast<std::int64_t>(e->multiplier);
        const auto o = saturate_cast<std::int64_t>(e->offset);
        result = dravink::wrap_mul_add64(o, m, v);
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %ld) + (%ld) = %ld", e->name.c_str(), mqtt_name(e),
             static_cast<long>(v), static_cast<long>(m), static_cast<long>(o),
             static_cast<long>(result));
    }
    out->set_integer(result);
}

void publish_uint32(mapdata_entry *e, scaled_value *out) {
    mbdata2mqtt_uint(e);
    const std::uint64_t v = e->value.u64;
    std::uint32_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::uint32_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %f) + (%f) = %f (%u)", e->name.c_str(), mqtt_name(e),
             static_cast<unsigned long>(v), e->multiplier, e->offset, d, result);
    } else {
        const auto m = saturate_cast<std::uint32_t>(e->multiplier);
        const auto o = saturate_cast<std::uint32_t>(e->offset);
        // Unsigned arithmetic wraps modulo 2^32, which the language defines, so no helper is
        // needed as for the signed types: 4294967295 * 2 + 3 gives 1.
        result = o + m * static_cast<std::uint32_t>(v);
        // The line shows the factors with "%d", as it always has.
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %d) + (%d) = %u", e->name.c_str(), mqtt_name(e),
             static_cast<unsigned long>(v), static_cast<int>(m), static_cast<int>(o), result);
    }
    std::snprintf(out->buffer, sizeof out->buffer, "%u", result);
    out->set_text(out->buffer, true);
}

void publish_uint64(mapdata_entry *e, scaled_value *out) {
    mbdata2mqtt_uint(e);
    const std::uint64_t v = e->value.u64;
    std::uint64_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::uint64_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %f) + (%f) = %f (%lu)", e->name.c_str(), mqtt_name(e),
             static_cast<unsigned long>(v), e->multiplier, e->offset, d,
             static_cast<unsigned long>(result));
    } else {
        const auto m = saturate_cast<std::uint64_t>(e->multiplier);
        const auto o = saturate_cast<std::uint64_t>(e->offset);
        // Wraps modulo 2^64 in the same way: 2^63 * 2 + 1 gives 1.
        result = o + m * v;
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %lu) +(%lu) = %lu", e->name.c_str(), mqtt_name(e),
             static_cast<unsigned long>(v), static_cast<unsigned long>(m),
             static_cast<unsigned long>(o), static_cast<unsigned long>(result));
    }
    // Jansson's integers are signed, so values above 9223372036854775807 would not fit in one. The
    // decimal text keeps them whole.
    std::snprintf(out->buffer, sizeof out->buffer, "%lu", static_cast<unsigned long>(result));
    out->set_text(out->buffer, true);
}

}  // namespace

// Expects a freshly made scaled_value: set_none resets only the kind, and is_number keeps whatever
// it held until set_text is called. With a null entry the kind stays none, for which scaled_json
// returns null.
void scale_to(mapdata_entry *entry, scaled_value *out) noexcept {
    if (!out) return;
    out->set_none();
    if (!entry) return;
    switch (entry->mqtt_type) {
        case DATA_TYPE_FLOAT:
            publish_float(entry, out);
            return;
        case DATA_TYPE_INTEGER:
            publish_int32(entry, out);
            return;
        case DATA_TYPE_LONG_INTEGER:
            publish_int64(entry, out);
            return;
        case DATA_TYPE_UNSIGNED_INTEGER:
            publish_uint32(entry, out);
            return;
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            publish_uint64(entry, out);
            return;
        case DATA_TYPE_STRING:
            mbdata2mqtt_string(entry);
            // Points at the entry's own text without copying it, so it holds only until the entry
            // is decoded again. Multiplier and offset play no part for strings, nor for the flags
            // below.
            out->set_text(entry->value.text);
            return;
        default:
            mbdata2mqtt_bool(entry);
            out->set_flag(entry->value.flag != 0);
            return;
    }
}

// Jansson copies the text, so the result may outlive v and the entry's value.
json_t *scaled_json(const scaled_value &v) noexcept {
    switch (v.kind) {
        case scaled_value::kind_type::integer:
            return json_integer(v.number);
        case scaled_value::kind_type::text:
            return json_string(v.text);
        case scaled_value::kind_type::flag:
            return json_boolean(v.number != 0);
        default:
            return nullptr;
    }
}

// The slot is changed for everyone who holds a reference to it, so the caller must first make sure
// that it is the only holder, as kept_members does by checking the reference count.
bool scaled_update(json_t *slot, const scaled_value &v) noexcept {
    if (!slot) return false;
    switch (v.kind) {
        case scaled_value::kind_type::integer:
            return json_is_integer(slot) && json_integer_set(slot, v.number) == 0;
        case scaled_value::kind_type::text:
            if (!json_is_string(slot)) return false;
            // Only a text that changed is copied; a refused text (not
            // UTF-8) is left to the caller, who builds the member anew.
            return std::strcmp(json_string_value(slot), v.text) == 0 ||
                   json_string_set(slot, v.text) == 0;
        case scaled_value::kind_type::flag:
            // Nothing is written here: a slot holding true accepts only a true flag, and a false
            // one makes the caller put in the other shared value.
            return json_is_boolean(slot) && json_is_true(slot) == (v.number != 0);
        default:
            return false;
    }
}

json_t *scale_value(mapdata_entry *entry) noexcept {
    if (!entry) return nullptr;
    scaled_value v;
    scale_to(entry, &v);
    return scaled_json(v);
}
