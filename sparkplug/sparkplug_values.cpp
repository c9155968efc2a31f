/*
 * Turns an entry's reading into the value of a metric, and packed array bytes back into typed
 * elements. The reading arrives as JSON from the scaling code, and m.datatype decides which field
 * it fills, so the datatype must be set, as entry_datatype gives it, before entry_metric_value is
 * called. Arrays become one byte string whose layout the pack functions and unpack_array must
 * agree on.
 */
#include "sparkplug/sparkplug_values.h"

#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/json_owner.h"
#include "codec/scaling.h"
#include "mapping/data_types.h"
#include "mapping/mapdata.h"
#include "publish/array_values.h"
#include "publish/scale.h"

namespace dravink::sparkplug {

namespace {

// Takes integers and decimal strings alike. A negative number becomes its two's complement
// pattern, which serves signed and unsigned types; any other JSON value gives 0.
std::uint64_t number_of(const json_t *v) noexcept {
    if (json_is_integer(v)) return static_cast<std::uint64_t>(json_integer_value(v));
    if (json_is_string(v)) return std::strtoull(json_string_value(v), nullptr, 10);
    return 0;
}

// Accepts whole numbers as well as reals, and numbers given as text.
double real_of(const json_t *v) noexcept {
    if (json_is_string(v)) return std::strtod(json_string_value(v), nullptr);
    if (json_is_number(v)) return json_number_value(v);
    return 0.0;
}

// One single value, as scale_value gives it, into m.
void single_value(const json_t *v, metric &m) {
    switch (m.datatype) {
        case DT_INT32:
            m.kind = value_kind::int_value;
            // The cast drops the sign extension: -5 becomes 4294967291, its 32-bit pattern.
            m.integer = static_cast<std::uint32_t>(number_of(v));
            return;
        case DT_UINT32:
            // In long_value, as the reference implementation (Eclipse Tahu)
            // writes and reads it; commands are taken in either field.
            m.kind = value_kind::long_value;
            m.integer = static_cast<std::uint32_t>(number_of(v));
            return;
        case DT_INT64:
        case DT_UINT64:
            m.kind = value_kind::long_value;
            m.integer = number_of(v);
            return;
        case DT_DOUBLE:
            m.kind = value_kind::double_value;
            m.real = real_of(v);
            return;
        case DT_STRING:
            m.kind = value_kind::text;
            m.bytes = json_string_value(v) ? json_string_value(v) : "";
            return;
        // Boolean lands here, as does any datatype without a case above; whatever is not JSON true
        // counts as false.
        default:
            m.kind = value_kind::boolean;
            m.flag = json_is_true(v);
            return;
    }
}

void array_value(const json_t *a, metric &m) {
    m.kind = value_kind::bytes;
    m.bytes.clear();
    const std::size_t n = json_array_size(a);
    if (m.datatype == DT_BOOLEAN_ARRAY) {
        std::vector<bool> bits;
        for (std::size_t i = 0; i < n; ++i) bits.push_back(json_is_true(json_array_get(a, i)));
        pack_booleans(m.bytes, bits);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const json_t *v = json_array_get(a, i);
        if (m.datatype == DT_STRING_ARRAY) {
            const char *t = json_string_value(v);
            m.bytes.append(t ? t : "");
            // Every text ends in a zero byte, the last one too: "a" and "b" take four bytes.
            // unpack_array relies on this.
            m.bytes.push_back('\0');
        } else if (m.datatype == DT_DOUBLE_ARRAY) {
            const double d = real_of(v);
            std::uint64_t bits;
            // Copies the bit pattern, so a double travels through the same 8-byte packing as an
            // integer.
            std::memcpy(&bits, &d, sizeof bits);
            pack_u64(m.bytes, bits);
        } else {
            // Signed and unsigned arrays share this branch, since their 8-byte patterns are the
            // same.
            pack_u64(m.bytes, number_of(v));
        }
    }
}

// Starts at the highest byte, undoing pack_u64 whatever the host's byte order. The caller makes
// sure that at + 8 is within b.
std::uint64_t read_u64(const std::string &b, std::size_t at) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

}  // namespace

namespace {

// Sparkplug's data type of each MQTT data type (by its code), for one value
// and for an array; any other code is read as Boolean, as the messages do.
struct datatype_pair {
    std::uint32_t one, many;
};
// Indexed by the data type code, so the rows must keep the order of the codes. Arrays of 32-bit
// integers use the 64-bit array types.
constexpr datatype_pair datatypes[] = {
    /* Boolean */ {DT_BOOLEAN, DT_BOOLEAN_ARRAY},
    /* Integer */ {DT_INT32, DT_INT64_ARRAY},
    /* Unsigned Integer */ {DT_UINT32, DT_UINT64_ARRAY},
    /* Float */ {DT_DOUBLE, DT_DOUBLE_ARRAY},
    /* Long Integer */ {DT_INT64, DT_INT64_ARRAY},
    /* Unsigned Long Integer */ {DT_UINT64, DT_UINT64_ARRAY},
    /* String */ {DT_STRING, DT_STRING_ARRAY},
};
// Stops the build when a code is added at the end without its row; it cannot notice rows in the
// wrong order.
static_assert(std::size(datatypes) == DATA_TYPE_STRING + 1);

}  // namespace

std::uint32_t entry_datatype(const mapdata_entry &e) noexcept {
    const bool known = e.mqtt_type >= 0 && e.mqtt_type <= DATA_TYPE_STRING;
    const datatype_pair &d = datatypes[known ? e.mqtt_type : DATA_TYPE_BOOLEAN];
    return e.count > 1 ? d.many : d.one;
}

// The metric counts as null until a value is complete: is_null is cleared last, so each early
// return leaves a null without a value.
void entry_metric_value(mapdata_entry *e, metric &m) noexcept {
    m.is_null = true;
    m.kind = value_kind::none;
    if (!e) return;
    try {
        if (e->count > 1) {
            // build_json_array adds its array to an object under a key, hence the temporary
            // holder, which also owns the array while it is packed.
            const json_ptr holder(json_object());
            if (!holder) return;
            build_json_array(e, holder.get(), "v", fractional_scaling(*e));
            const json_t *a = json_object_get(holder.get(), "v");
            if (!json_is_array(a)) return;
            array_value(a, m);
        } else {
            const json_ptr v(scale_value(e));
            if (!v) return;
            single_value(v.get(), m);
        }
        m.is_null = false;
    } catch (const std::bad_alloc &) {
        // Drops a half-packed value; is_null is still true here.
        m.kind = value_kind::none;
        m.bytes.clear();
    }
}

// Lowest byte first on any host: 0x0102 gives 02 01 and six zero bytes.
void pack_u64(std::string &out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 4-byte count, lowest byte first, then the bits from the top of each byte down: true, false,
// true gives 03 00 00 00 A0. The count is needed because the last byte may be only partly used.
void pack_booleans(std::string &out, const std::vector<bool> &bits) {
    const auto n = static_cast<std::uint32_t>(bits.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (std::size_t j = 0; j < 8 && i + j < bits.size(); ++j)
            if (bits[i + j]) byte |= static_cast<std::uint8_t>(0x80 >> j);
        out.push_back(static_cast<char>(byte));
    }
}

// Each check comes before the first element is added, so out is empty whenever the result is
// false. Empty bytes make a valid empty array, except for booleans, which need their count.
bool unpack_array(std::uint32_t datatype, const std::string &bytes, array_elements &out) {
    out = array_elements{};
    switch (datatype) {
        case DT_INT64_ARRAY:
        case DT_UINT64_ARRAY:
        case DT_DOUBLE_ARRAY: {
            if (bytes.size() % 8 != 0) return false;
            for (std::size_t at = 0; at < bytes.size(); at += 8) {
                const std::uint64_t v = read_u64(bytes, at);
                if (datatype == DT_INT64_ARRAY) {
                    out.sint.push_back(static_cast<std::int64_t>(v));
                } else if (datatype == DT_UINT64_ARRAY) {
                    out.uint.push_back(v);
                } else {
                    double d;
                    std::memcpy(&d, &v, sizeof d);
                    out.real.push_back(d);
                }
            }
            return true;
        }
        case DT_BOOLEAN_ARRAY: {
            if (bytes.size() < 4) return false;
            std::uint32_t n = 0;
            for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<std::uint8_t>(bytes[i]);
            // Summed in 64 bits, because a count near the 32-bit limit would wrap to a small
            // number and pass. The check above keeps the subtraction from going below zero.
            if ((static_cast<std::uint64_t>(n) + 7) / 8 > bytes.size() - 4) return false;
            // Element 9, for example, is in byte 4 + 1 under mask 0x40.
            for (std::uint32_t i = 0; i < n; ++i)
                out.flags.push_back(
                    (static_cast<std::uint8_t>(bytes[4 + i / 8]) & (0x80 >> (i % 8))) != 0);
            return true;
        }
        case DT_STRING_ARRAY: {
            // With a zero guaranteed at the end, the find below always succeeds and the loop moves
            // forward. Two zeros in a row give an empty text.
            if (!bytes.empty() && bytes.back() != '\0') return false;
            std::size_t at = 0;
            while (at < bytes.size()) {
                const std::size_t end = bytes.find('\0', at);
                out.texts.push_back(bytes.substr(at, end - at));
                at = end + 1;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace dravink::sparkplug
