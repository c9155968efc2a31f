/*
 * Turns the raw bytes of an array entry into a JSON array stored under a key. build_json_array
 * picks the builder by mqtt_type, and the builder takes its element count from
 * array_element_count. Numeric builders copy each element out with array_element_bytes, decode it
 * by data_type through the data2mqtt functions, then scale it; booleans are tested straight from
 * the raw bytes. Texts pass through the entry's own value buffer, so two threads must not convert
 * the same entry at once.
 */
#include "publish/array_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "codec/saturate.h"
#include "codec/word_order.h"
#include "mapping/mapdata.h"
#include "publish/decode.h"
#include "publish/decode_rules.h"

using dravink::decode_source;
using dravink::log_line;
using dravink::saturate_cast;

namespace {

constexpr std::size_t STRING_TEXT_MAX = MAPDATA_VALUE_SIZE;

// For these codes raw_array holds one byte per bit; for the others it holds two bytes per
// register. The offsets and limits below depend on this choice.
bool bit_function(const mapdata_entry *e) {
    return e->fc == 1 || e->fc == 2;
}

// Items (bits or registers) the read of this entry returns.
std::int64_t items_read(const mapdata_entry *e) {
    return mapdata_read_items(*e);
}

// The decoder lines are of the info level: built only when the log keeps
// them.
bool logging() {
    return log_on(dravink::log_level::info);
}

log_line element_line(const mapdata_entry *e, const decode_source &src, int index) {
    log_line line;
    dravink::start_decode_line(line, e->name.c_str(), index, e->data_type);
    dravink::append_source(line, src);
    return line;
}

// Copies instead of casting the pointer, since an element may start at an address that is not
// aligned for T.
template <typename T>
T load(const std::uint8_t *bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Appends the element (a new reference) unless it could not be created.
void append(json_t *array, json_t *element) {
    // The array takes the reference over. json_string gives null for text that is not valid UTF-8;
    // such an element is left out, and those after it move up one place.
    if (element) json_array_append_new(array, element);
}

}  // namespace

// The smaller of the configured count and what the read covers. With count 10, data_length 2 and 7
// registers read, 7 / 2 gives 3 whole elements, and the odd register is ignored. Zero for a null
// entry or a length or count below 1, which also keeps the division from a zero divisor.
int array_element_count(const mapdata_entry *entry) noexcept {
    if (!entry || entry->data_length < 1 || entry->count < 1) return 0;
    const std::int64_t read = items_read(entry);
    // A bit element is one byte of its own; a register element spans
    // data_length registers.
    const std::int64_t fit = bit_function(entry) ? read : read / entry->data_length;
    return static_cast<int>(std::min<std::int64_t>(entry->count, fit));
}

bool array_element_bytes(const mapdata_entry *entry, int index,
                         std::uint8_t (&element)[ARRAY_ELEMENT_SIZE]) noexcept {
    // A null entry is passed on as well, so that the other overload still zeroes the element and
    // returns false.
    return array_element_bytes(entry, entry ? entry->raw_array.data() : nullptr, index, element);
}

bool array_element_bytes(const mapdata_entry *entry, const std::uint8_t *raw_array, int index,
                         std::uint8_t (&element)[ARRAY_ELEMENT_SIZE]) noexcept {
    // Zeroed before any check: a refused index leaves zeros, and an element shorter than the
    // buffer has a zero tail.
    std::memset(element, 0, sizeof element);
    if (!entry || !raw_array || index < 0 || index >= array_element_count(entry)) return false;
    const std::int64_t read = items_read(entry);
    if (bit_function(entry)) {
        // Never past the bits read, so never past raw_array either.
        const std::int64_t n = std::min<std::int64_t>(ARRAY_ELEMENT_SIZE, read - index);
        std::memcpy(element, raw_array + index, static_cast<std::size_t>(n));
        return true;
    }
    // Register elements lie 2 * k bytes apart: with data_length 2, index 3 starts at byte 12. An
    // element longer than the buffer is cut to its first bytes.
    const std::int64_t k = entry->data_length;
    const std::int64_t n = std::min<std::int64_t>(ARRAY_ELEMENT_SIZE, 2 * k);
    std::memcpy(element, raw_array + 2 * k * index, static_cast<std::size_t>(n));
    // Only elements of one, two or four registers are put in the entry's word order; other lengths
    // keep the order in which they were read.
    if (k == 1 || k == 2 || k == 4) reorder_value(entry, element, static_cast<int>(2 * k));
    return true;
}

// Leaves out untouched when an argument is null, but writes 0.0 when the source cannot be decoded,
// so a caller cannot tell that case from a real zero. The value is the unscaled one; multiplier
// and offset are applied by the builder.
void data2mqtt_float(mapdata_entry *entry, const void *element, double *out, int index) noexcept {
    if (!entry || !element || !out) return;
    const decode_source src{entry->data_type, entry->data_length,
                            static_cast<const std::uint8_t *>(element)};
    double v = 0.0;
    if (!dravink::source_to_float(src, &v)) {
        *out = 0.0;
        return;
    }
    *out = v;
    if (!logging()) return;
    log_line line = element_line(entry, src, index);
    line.append(" -> mqtt(float)=%f", v);
    DLOG("%s", line.c_str());
}

void data2mqtt_int(mapdata_entry *entry, const void *element, std::int64_t *out,
                   int index) noexcept {
    if (!entry || !element || !out) return;
    const decode_source src{entry->data_type, entry->data_length,
                            static_cast<const std::uint8_t *>(element)};
    std::int64_t v = 0;
    if (!dravink::source_to_int(src, &v)) {
        *out = 0;
        return;
    }
    *out = v;
    // The result is already stored, so the log level has no effect on what is published.
    if (!logging()) return;
    log_line line = element_line(entry, src, index);
    line.append(" -> mqtt(int)=%ld", static_cast<long>(v));
    DLOG("%s", line.c_str());
}

void data2mqtt_uint(mapdata_entry *entry, const void *element, std::uint64_t *out,
                    int index) noexcept {
    if (!entry || !element || !out) return;
    const decode_source src{entry->data_type, entry->data_length,
                            static_cast<const std::uint8_t *>(element)};
    std::uint64_t v = 0;
    if (!dravink::source_to_uint(src, &v)) {
        *out = 0;
        return;
    }
    *out = v;
    if (!logging()) return;
    log_line line = element_line(entry, src, index);
    line.append(" -> mqtt(uint)=%lu", static_cast<unsigned long>(v));
    DLOG("%s", line.c_str());
}

// Loads the element in host byte order without reordering its words. Whether the bits are all zero
// does not depend on their order, but the hexadecimal value in the log does. A null argument or an
// index out of range returns the default-constructed result.
array_bool_bits array_bool_element(const mapdata_entry *entry, const std::uint8_t *raw_array,
                                   int index) noexcept {
    array_bool_bits b;
    if (!entry || !raw_array || index < 0 || index >= array_element_count(entry)) return b;
    const auto i = static_cast<std::size_t>(index);
    if (bit_function(entry)) {
        b.bits = raw_array[i];
    } else if (entry->data_length == 2) {
        b = {load<std::uint32_t>(raw_array + 4 * i), 32};
    } else if (entry->data_length == 4) {
        b = {load<std::uint64_t>(raw_array + 8 * i), 64};
    } else {
        b = {load<std::uint16_t>(raw_array + 2 * i), 16};
    }
    return b;
}

void log_bool_element(const char *tag, const mapdata_entry &entry, int index,
                      const array_bool_bits &b) noexcept {
    const char *type = data_type_name(entry.data_type);
    const char *name = entry.name.c_str();
    const bool flag = b.bits != 0;
    // The width sets how the bits are printed, with as many hexadecimal digits as the element has,
    // except for 64 bits, which are not padded.
    switch (b.width) {
        case 8:
            DLOG("%s %s: array_idx=%d mb(%s)=0x%02x -> mqtt(bool)=%d", tag, name, index, type,
                 static_cast<unsigned>(b.bits), flag);
            break;
        case 32:
            DLOG("%s %s: array_idx=%d mb(%s)=0x%08x -> mqtt(bool)=%d", tag, name, index, type,
                 static_cast<unsigned>(b.bits), flag);
            break;
        case 64:
            DLOG("%s %s: array_idx=%d mb(%s)=0x%lx -> mqtt(bool)=%d", tag, name, index, type,
                 static_cast<unsigned long>(b.bits), flag);
            break;
        default:
            DLOG("%s %s: array_idx=%d mb(%s)=0x%04x -> mqtt(bool)=%d", tag, name, index, type,
                 static_cast<unsigned>(b.bits), flag);
            break;
    }
}

// The result points into the entry's value buffer, so the next call for the same entry overwrites
// it: use or copy it first. An index out of range gives an empty text, null arguments give null.
const char *array_string_element(mapdata_entry *entry, const std::uint8_t *raw_array,
                                 int index) noexcept {
    if (!entry || !raw_array) return nullptr;
    if (index < 0 || index >= array_element_count(entry)) {
        std::memset(entry->value.text, 0, sizeof entry->value.text);
        return entry->value.text;
    }
    const int k = entry->data_length;
    mbdata2mqtt_string_element(entry, raw_array + std::size_t{2} * k * index, 2 * k);
    // The text buffer holds 64 bytes; longer texts are cut there.
    const int bytes = std::min(2 * k, static_cast<int>(STRING_TEXT_MAX));
    // Runs after the copy because it reorders the buffer in place, and counts in registers: 40
    // registers are 80 bytes, cut to 64, so 32 are reordered.
    dravink::reorder_text(*entry, entry->value.text, bytes / 2);
    return entry->value.text;
}

// Only DATA_TYPE_STRING copies the bytes. For another type the first byte alone decides: nonzero
// gives a text of the single byte 1, zero an empty text.
void mbdata2mqtt_string_element(mapdata_entry *entry, const void *bytes, int length) noexcept {
    if (!entry || !bytes) return;
    std::memset(entry->value.text, 0, sizeof entry->value.text);
    if (length <= 0) return;
    const auto *src = static_cast<const std::uint8_t *>(bytes);
    if (entry->data_type == DATA_TYPE_STRING)
        std::memcpy(entry->value.text, src,
                    std::min(static_cast<std::size_t>(length), STRING_TEXT_MAX));
    else if (src[0] != 0)
        entry->value.text[0] = 1;
}

json_t *bd_json_mqtt_float(mapdata_entry *entry) noexcept {
    if (!entry) return nullptr;
    json_t *array = json_array();
    if (!array) return nullptr;
    const int n = array_element_count(entry);
    for (int i = 0; i < n; ++i) {
        std::uint8_t element[ARRAY_ELEMENT_SIZE];
        array_element_bytes(entry, i, element);
        double v = 0.0;
        data2mqtt_float(entry, element, &v, i);
        // Large enough for the longest %f output of a double: 309 digits, the point, six decimals
        // and a sign. An element of 12.5 with multiplier 2 and offset 1 becomes the string
        // "26.000000".
        char text[512];
        std::snprintf(text, sizeof text, "%f", std::fma(v, entry->multiplier, entry->offset));
        append(array, json_string(text));
    }
    return array;
}

// With frac the element is scaled in floating point and converted once at the end. Without it,
// multiplier and offset become integers first and the sum stays in 64-bit integers, which keeps
// values above 2^53 exact where a double would round them.
json_t *bd_json_mqtt_int(mapdata_entry *entry, bool frac) noexcept {
    if (!entry) return nullptr;
    json_t *array = json_array();
    if (!array) return nullptr;
    const auto m = saturate_cast<std::int64_t>(entry->multiplier);
    const auto o = saturate_cast<std::int64_t>(entry->offset);
    const int n = array_element_count(entry);
    for (int i = 0; i < n; ++i) {
        std::uint8_t element[ARRAY_ELEMENT_SIZE];
        array_element_bytes(entry, i, element);
        std::int64_t v = 0;
        data2mqtt_int(entry, element, &v, i);
        // Elements are 64-bit for Integer too, unlike single values.
        const std::int64_t result =
            frac ? saturate_cast<std::int64_t>(
                       std::fma(static_cast<double>(v), entry->multiplier, entry->offset))
                 : dravink::wrap_mul_add64(o, m, v);
        append(array, json_integer(result));
    }
    return array;
}

json_t *bd_json_mqtt_uint(mapdata_entry *entry, bool frac) noexcept {
    if (!entry) return nullptr;
    json_t *array = json_array();
    if (!array) return nullptr;
    const auto m = saturate_cast<std::uint64_t>(entry->multiplier);
    const auto o = saturate_cast<std::uint64_t>(entry->offset);
    const int n = array_element_count(entry);
    for (int i = 0; i < n; ++i) {
        std::uint8_t element[ARRAY_ELEMENT_SIZE];
        array_element_bytes(entry, i, element);
        std::uint64_t v = 0;
        data2mqtt_uint(entry, element, &v, i);
        // Without frac this is unsigned arithmetic, which wraps modulo 2^64 on overflow: v 7,
        // multiplier 10 and offset 5 give 75.
        const std::uint64_t result =
            frac ? saturate_cast<std::uint64_t>(
                       std::fma(static_cast<double>(v), entry->multiplier, entry->offset))
                 : o + m * v;
        // Sent as text because a JSON integer of the library is signed and cannot hold the upper
        // half of the range. The longest value has 20 digits.
        char text[32];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(result));
        append(array, json_string(text));
    }
    return array;
}

json_t *bd_json_mqtt_bool(mapdata_entry *entry) noexcept {
    if (!entry) return nullptr;
    json_t *array = json_array();
    if (!array) return nullptr;
    const int n = array_element_count(entry);
    for (int i = 0; i < n; ++i) {
        const array_bool_bits b = array_bool_element(entry, entry->raw_array.data(), i);
        log_bool_element("[mqtt data]", *entry, i, b);
        append(array, json_boolean(b.bits != 0));
    }
    return array;
}

json_t *bd_json_mqtt_string(mapdata_entry *entry) noexcept {
    // Texts exist only for register reads; a null result here makes build_json_array leave the key
    // out, whereas an entry without elements gives an empty array.
    if (!entry || (entry->fc != 3 && entry->fc != 4)) return nullptr;
    json_t *array = json_array();
    if (!array) return nullptr;
    const int n = array_element_count(entry);
    for (int i = 0; i < n; ++i)
        append(array, json_string(array_string_element(entry, entry->raw_array.data(), i)));
    return array;
}

void build_json_array(mapdata_entry *entry, json_t *object, const char *key, bool frac) noexcept {
    if (!entry || !object || !key) return;
    json_t *array = nullptr;
    // Chosen by the published type, not by data_type, which governs the decoding. frac reaches
    // only the two integer builders, and a kind without a case adds nothing to the object.
    switch (dravink::data_type_kind(entry->mqtt_type)) {
        case dravink::value_kind::floating:
            array = bd_json_mqtt_float(entry);
            break;
        case dravink::value_kind::signed_int:
            array = bd_json_mqtt_int(entry, frac);
            break;
        case dravink::value_kind::unsigned_int:
            array = bd_json_mqtt_uint(entry, frac);
            break;
        case dravink::value_kind::text:
            array = bd_json_mqtt_string(entry);
            break;
        case dravink::value_kind::boolean:
            array = bd_json_mqtt_bool(entry);
            break;
    }
    // set_new takes the reference over, and drops it when the key is refused.
    if (array) json_object_set_new(object, key, array);
}
