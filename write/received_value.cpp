/*
 * Turns a received value into a typed reading in two steps: json_value_text renders the JSON value
 * as text, and mqtt_value_read parses that text by the entry's MQTT type code. read_received wraps
 * the second step, passing a failed reading to the write acknowledgement and logging the result
 * when g_log is on. Integers are parsed twice, once at the type's width and once as sign and
 * magnitude, so that a number out of range is marked and not quietly limited. Texts are borrowed
 * throughout, so the JSON value and the value_text must outlive a String reading.
 */
#include "write/received_value.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "mapping/mapdata.h"
#include "write/number_text.h"
#include "write/write_ack.h"

namespace dravink {

namespace {

// The whole text has to match, unlike the numeric readings, which need just a leading number. A
// JSON true or integer 1 arrives as "1" and matches, while a JSON real 1.0 arrives as "1.000000"
// and gives bad_boolean.
mqtt_reading read_boolean(const char *text) {
    mqtt_reading r;
    r.kind = mqtt_value_kind::boolean;
    if (strcasecmp(text, "true") == 0 || std::strcmp(text, "1") == 0) {
        r.status = mqtt_read_status::ok;
        r.flag = 1;
    } else if (strcasecmp(text, "false") == 0 || std::strcmp(text, "0") == 0) {
        r.status = mqtt_read_status::ok;
        r.flag = 0;
    } else {
        r.status = mqtt_read_status::bad_boolean;
    }
    return r;
}

// The member pointer slot names the field of the reading to fill. T is deduced from both value and
// slot, so a parser's result type must equal the field's type exactly or the call does not
// compile. Without a value the kind is still set, but the slot keeps its zero.
template <typename T>
mqtt_reading number(mqtt_value_kind kind, const std::optional<T> &value, T mqtt_reading::*slot) {
    mqtt_reading r;
    r.kind = kind;
    if (!value) {
        r.status = mqtt_read_status::not_a_number;
        return r;
    }
    r.status = mqtt_read_status::ok;
    r.*slot = *value;
    return r;
}

// The "recv:" line of a successful reading, behind tag.
void log_reading(const char *tag, const mapdata_entry &e, const mqtt_reading &r,
                 const element_text &at) {
    const double m = e.multiplier;
    const double o = e.offset;
    // Switches on the entry's type and not on r.kind, because the kind sint or uint covers both
    // the 32-bit and the 64-bit types, which print differently. The reading must therefore have
    // been made with this same e.mqtt_type.
    switch (e.mqtt_type) {
        case DATA_TYPE_BOOLEAN:
            DLOG("%s recv: %s%s=%d, multiplier=%lf, offset=%lf", tag, at.text, e.name.c_str(),
                 r.flag, m, o);
            break;
        case DATA_TYPE_INTEGER:
            DLOG("%s recv: %s%s=%d, multiplier=%lf, offset=%lf", tag, at.text, e.name.c_str(),
                 static_cast<std::int32_t>(r.sint), m, o);
            break;
        case DATA_TYPE_UNSIGNED_INTEGER:
            DLOG("%s recv: %s%s=%u, multiplier=%lf, offset=%lf", tag, at.text, e.name.c_str(),
                 static_cast<std::uint32_t>(r.uint), m, o);
            break;
        case DATA_TYPE_FLOAT:
            DLOG("%s recv: %s%s=%lf, multiplier=%lf, offset=%lf", tag, at.text, e.name.c_str(),
                 r.real, m, o);
            break;
        case DATA_TYPE_LONG_INTEGER:
            DLOG("%s recv: %s%s=%ld, multiplier=%lf, offset=%lf", tag, at.text, e.name.c_str(),
                 static_cast<long>(r.sint), m, o);
            break;
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            DLOG("%s recv: %s%s=%lu, multiplier=%lf, offset=%lf", tag, at.text, e.name.c_str(),
                 static_cast<unsigned long>(r.uint), m, o);
            break;
        case DATA_TYPE_STRING:
            DLOG("%s recv: %s%s=%s", tag, at.text, e.name.c_str(), r.text);
            break;
        default:
            break;
    }
}

}  // namespace

// Without an index the text keeps its zero initialiser and prints as nothing. The longest result
// is 10 characters of "array_idx=", 20 digits and 2 for the separator, 33 bytes with the NUL, so
// 40 are enough.
element_text::element_text(const std::optional<std::size_t> &index) noexcept {
    if (index)
        std::snprintf(text, sizeof text, "array_idx=%lu, ", static_cast<unsigned long>(*index));
}

bool json_value_text(const json_t *value, value_text &out) noexcept {
    // Cleared first so that each false return leaves a null text even when the caller reuses out.
    out.text = nullptr;
    if (!value) return false;
    switch (json_typeof(value)) {
        case JSON_INTEGER:
            std::snprintf(out.buffer, value_text::size, "%ld",
                          static_cast<long>(json_integer_value(value)));
            out.text = out.buffer;
            return true;
        case JSON_REAL:
            // The largest double has 309 digits before the point; with sign, point, six decimals
            // and NUL that makes 318 bytes, within the 320 of the buffer.
            std::snprintf(out.buffer, value_text::size, "%lf", json_real_value(value));
            out.text = out.buffer;
            return true;
        case JSON_STRING:
            out.text = json_string_value(value);
            return out.text != nullptr;
        case JSON_TRUE:
            // Digits rather than words, so that a JSON Boolean can also be read by a numeric type,
            // and read_boolean accepts them too.
            out.text = "1";
            return true;
        case JSON_FALSE:
            out.text = "0";
            return true;
        default:
            return false;
    }
}

namespace {

// Whether an integer leading a text lies beyond the range of a reading of
// the given width, signed or not. A negative number for an unsigned reading
// wraps as the conversion does, unless its magnitude is beyond the width.
bool beyond_width(const leading_whole &n, int bits, bool is_signed) {
    // On overflow the magnitude did not fit 64 bits and cannot be compared, so the number counts
    // as beyond any width.
    if (n.overflow) return true;
    // 64 bits need their own case because shifting a 64-bit value by 64 is undefined. For 32 bits
    // top is 4294967295.
    const std::uint64_t top = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    if (!is_signed) return n.magnitude > top;
    const std::uint64_t half = top / 2;  // INT_MAX of the width
    // The negative side reaches one further: at 32 bits half is 2147483647, so -2147483648 is in
    // range and 2147483648 is beyond.
    return n.negative ? n.magnitude > half + 1 : n.magnitude > half;
}

// Marks an integer reading whose number lies beyond its width.
mqtt_reading checked(mqtt_reading r, const char *text, int bits, bool is_signed) {
    // A failed reading passes through unchanged, so its status still tells the caller why.
    if (r.status != mqtt_read_status::ok) return r;
    const std::optional<leading_whole> n = read_leading_whole(text);
    if (!n || !beyond_width(*n, bits, is_signed)) return r;
    // The status stays ok, so callers must look at beyond before they use the number. "3000000000"
    // read as Integer leaves the limit 2147483647 in sint, while whole keeps the magnitude
    // 3000000000.
    r.beyond = true;
    r.whole = *n;
    if (n->overflow) r.approx = read_leading_real(text).value_or(0.0);
    return r;
}

}  // namespace

mqtt_reading mqtt_value_read(std::int32_t mqtt_type, const char *text) noexcept {
    // Replaced before a parser sees it, since strcasecmp and strcmp need a real string.
    if (!text) text = "";
    switch (mqtt_type) {
        case DATA_TYPE_BOOLEAN:
            return read_boolean(text);
        case DATA_TYPE_INTEGER:
            return checked(
                number(mqtt_value_kind::sint, read_leading_signed(text, 32), &mqtt_reading::sint),
                text, 32, true);
        case DATA_TYPE_UNSIGNED_INTEGER:
            return checked(
                number(mqtt_value_kind::uint, read_leading_unsigned(text, 32), &mqtt_reading::uint),
                text, 32, false);
        case DATA_TYPE_FLOAT:
            return number(mqtt_value_kind::real, read_leading_real(text), &mqtt_reading::real);
        case DATA_TYPE_LONG_INTEGER:
            return checked(
                number(mqtt_value_kind::sint, read_leading_signed(text, 64), &mqtt_reading::sint),
                text, 64, true);
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            return checked(
                number(mqtt_value_kind::uint, read_leading_unsigned(text, 64), &mqtt_reading::uint),
                text, 64, false);
        case DATA_TYPE_STRING: {
            mqtt_reading r;
            r.status = mqtt_read_status::ok;
            r.kind = mqtt_value_kind::text;
            r.text = text;
            return r;
        }
        default:
            // A default reading already carries the status unknown_type.
            return {};
    }
}

void log_received(const char *tag, const mapdata_entry &e, const mqtt_reading &r) noexcept {
    // Relaxed order is enough because the flag just decides whether to log; no other data depends
    // on it.
    if (!g_log.load(std::memory_order_relaxed) || r.status != mqtt_read_status::ok) return;
    log_reading(tag ? tag : "", e, r, element_text(std::nullopt));
}

mqtt_reading read_received(const mapdata_entry &e, const char *text,
                           std::optional<std::size_t> index) noexcept {
    const mqtt_reading r = mqtt_value_read(e.mqtt_type, text);
    // Comes before the g_log test so that a refusal reaches the acknowledgement even with logging
    // off. A reading that is ok records nothing.
    write_ack_refuse_reading(r);
    if (!g_log.load(std::memory_order_relaxed)) return r;
    const element_text at(index);
    switch (r.status) {
        case mqtt_read_status::ok:
            log_reading("[mqtt]", e, r, at);
            break;
        case mqtt_read_status::bad_boolean:
            // A single value is dropped silently.
            if (index)
                DLOG_WARN("[mqtt] recv error: %s%s=%d, multiplier=%lf, offset=%lf", at.text,
                          e.name.c_str(), 0, e.multiplier, e.offset);
            break;
        // The null test is repeated here because mqtt_value_read replaced a null text just in its
        // own parameter.
        case mqtt_read_status::not_a_number:
            // The text is the sender's: its beginning is enough to recognise it.
            DLOG_WARN("[mqtt] recv error: %s%s='%.64s' is not a number", at.text, e.name.c_str(),
                      text ? text : "");
            break;
        default:
            break;
    }
    return r;
}

}  // namespace dravink
