#include "publish/scale.h"

#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "codec/saturate.h"
#include "codec/scaling.h"
#include "mapping/mapdata.h"
#include "publish/decode.h"

using dravink::saturate_cast;

namespace {

// Big enough for any "%f" of a double (at most 309 digits and 7 more).
constexpr std::size_t VALUE_TEXT_SIZE = 512;

const char *mqtt_name(const mapdata_entry *e) {
    return data_type_name(e->mqtt_type);
}

json_t *publish_float(mapdata_entry *e) {
    mbdata2mqtt_float(e);
    const double v = e->value.f64;
    // One rounding, as a fused multiply-add: the same on every target.
    const double result = std::fma(v, e->multiplier, e->offset);
    DLOG("[mqtt data] %s: mqtt(%s)=(%f * %f) + (%f) = %f", e->name, mqtt_name(e), v, e->multiplier,
         e->offset, result);
    char text[VALUE_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%f", result);
    return json_string(text);
}

json_t *publish_int32(mapdata_entry *e) {
    mbdata2mqtt_int(e);
    const std::int64_t v = e->value.i64;
    std::int32_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::int32_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %f) + (%f) = %f (%d)", e->name, mqtt_name(e),
             static_cast<long>(v), e->multiplier, e->offset, d, result);
    } else {
        const auto m = saturate_cast<std::int32_t>(e->multiplier);
        const auto o = saturate_cast<std::int32_t>(e->offset);
        // A 64-bit source keeps its low 32 bits, as any 32-bit arithmetic would.
        result = dravink::wrap_mul_add32(o, m, static_cast<std::int32_t>(v));
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %d) + (%d) = %d", e->name, mqtt_name(e),
             static_cast<long>(v), m, o, result);
    }
    return json_integer(result);
}

json_t *publish_int64(mapdata_entry *e) {
    mbdata2mqtt_int(e);
    const std::int64_t v = e->value.i64;
    std::int64_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::int64_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %f) + (%f) = %f (%ld)", e->name, mqtt_name(e),
             static_cast<long>(v), e->multiplier, e->offset, d, static_cast<long>(result));
    } else {
        const auto m = saturate_cast<std::int64_t>(e->multiplier);
        const auto o = saturate_cast<std::int64_t>(e->offset);
        result = dravink::wrap_mul_add64(o, m, v);
        DLOG("[mqtt data] %s: mqtt(%s)=(%ld * %ld) + (%ld) = %ld", e->name, mqtt_name(e),
             static_cast<long>(v), static_cast<long>(m), static_cast<long>(o),
             static_cast<long>(result));
    }
    return json_integer(result);
}

json_t *publish_uint32(mapdata_entry *e) {
    mbdata2mqtt_uint(e);
    const std::uint64_t v = e->value.u64;
    std::uint32_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::uint32_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %f) + (%f) = %f (%u)", e->name, mqtt_name(e),
             static_cast<unsigned long>(v), e->multiplier, e->offset, d, result);
    } else {
        const auto m = saturate_cast<std::uint32_t>(e->multiplier);
        const auto o = saturate_cast<std::uint32_t>(e->offset);
        result = o + m * static_cast<std::uint32_t>(v);
        // The line shows the factors with "%d", as it always has.
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %d) + (%d) = %u", e->name, mqtt_name(e),
             static_cast<unsigned long>(v), static_cast<int>(m), static_cast<int>(o), result);
    }
    char text[VALUE_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%u", result);
    return json_string(text);
}

json_t *publish_uint64(mapdata_entry *e) {
    mbdata2mqtt_uint(e);
    const std::uint64_t v = e->value.u64;
    std::uint64_t result;
    if (fractional_scaling(*e)) {
        const double d = std::fma(static_cast<double>(v), e->multiplier, e->offset);
        result = saturate_cast<std::uint64_t>(d);
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %f) + (%f) = %f (%lu)", e->name, mqtt_name(e),
             static_cast<unsigned long>(v), e->multiplier, e->offset, d,
             static_cast<unsigned long>(result));
    } else {
        const auto m = saturate_cast<std::uint64_t>(e->multiplier);
        const auto o = saturate_cast<std::uint64_t>(e->offset);
        result = o + m * v;
        DLOG("[mqtt data] %s: mqtt(%s)=(%lu * %lu) +(%lu) = %lu", e->name, mqtt_name(e),
             static_cast<unsigned long>(v), static_cast<unsigned long>(m),
             static_cast<unsigned long>(o), static_cast<unsigned long>(result));
    }
    char text[VALUE_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(result));
    return json_string(text);
}

}  // namespace

json_t *scale_value(mapdata_entry *entry) noexcept {
    if (!entry) return nullptr;
    switch (entry->mqtt_type) {
        case DATA_TYPE_FLOAT:
            return publish_float(entry);
        case DATA_TYPE_INTEGER:
            return publish_int32(entry);
        case DATA_TYPE_LONG_INTEGER:
            return publish_int64(entry);
        case DATA_TYPE_UNSIGNED_INTEGER:
            return publish_uint32(entry);
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            return publish_uint64(entry);
        case DATA_TYPE_STRING:
            mbdata2mqtt_string(entry);
            return json_string(entry->value.text);
        default:
            mbdata2mqtt_bool(entry);
            return json_boolean(entry->value.flag != 0);
    }
}
