#include "publish/decode.h"

#include <cstring>

#include "base/log.h"
#include "mapping/mapdata.h"
#include "publish/decode_rules.h"

using dravink::decode_source;
using dravink::log_line;
using dravink::source_kind;

namespace {

decode_source raw_source(const mapdata_entry *entry, const std::uint8_t *raw) {
    return {entry->data_type, entry->data_length, raw};
}

// The decoder lines are of the info level: built only when the log keeps
// them.
bool logging() {
    return log_on(dravink::log_level::info);
}

// "[mqtt data] name: mb(type)=0x<source>"; the decoder adds its target part.
log_line decoded_line(const mapdata_entry *entry, const decode_source &src) {
    log_line line;
    dravink::start_decode_line(line, entry->name.c_str(), -1, entry->data_type);
    dravink::append_source(line, src);
    return line;
}

// A numeric source without a rule: integer sources give 0, a Float source
// keeps the previous value.
template <typename T>
void no_rule(const decode_source &src, T *value) {
    // The test is on the type of the source, not of the target: an Integer source decoded to a
    // float is reset to 0, a Float source is not.
    if (dravink::kind_of(src.data_type) != source_kind::floating) *value = 0;
}

}  // namespace

const char *data_type_name(std::int32_t code) noexcept {
    const dravink::data_type_info *t = dravink::data_type_of(code);
    return t ? t->log_name : "unknown";
}

void mbdata2mqtt_bool(mapdata_entry *entry) noexcept {
    // The check comes first because naming entry->raw already needs a valid entry; the other short
    // overloads do the same.
    if (entry) mbdata2mqtt_bool(entry, entry->raw);
}

void mbdata2mqtt_bool(mapdata_entry *entry, const std::uint8_t *raw) noexcept {
    if (!entry || !raw) return;
    const decode_source src = raw_source(entry, raw);
    std::uint8_t flag = 0;
    if (!dravink::source_to_bool(src, &flag)) return;
    entry->value.flag = flag;
    if (!logging()) return;
    log_line line;
    dravink::start_decode_line(line, entry->name.c_str(), -1, entry->data_type);
    dravink::append_bool_source(line, src);
    line.append(" -> mqtt(bool)=%d", flag);
    DLOG("%s", line.c_str());
}

void mbdata2mqtt_float(mapdata_entry *entry) noexcept {
    if (entry) mbdata2mqtt_float(entry, entry->raw);
}

void mbdata2mqtt_float(mapdata_entry *entry, const std::uint8_t *raw) noexcept {
    if (!entry || !raw) return;
    const decode_source src = raw_source(entry, raw);
    double v = 0.0;
    // v is stored only on success, so a failed decode leaves the outcome to no_rule alone.
    if (!dravink::source_to_float(src, &v)) {
        no_rule(src, &entry->value.f64);
        return;
    }
    entry->value.f64 = v;
    if (!logging()) return;
    log_line line = decoded_line(entry, src);
    line.append(" -> mqtt(float)=%f", v);
    DLOG("%s", line.c_str());
}

void mbdata2mqtt_int(mapdata_entry *entry) noexcept {
    if (entry) mbdata2mqtt_int(entry, entry->raw);
}

void mbdata2mqtt_int(mapdata_entry *entry, const std::uint8_t *raw) noexcept {
    if (!entry || !raw) return;
    const decode_source src = raw_source(entry, raw);
    std::int64_t v = 0;
    if (!dravink::source_to_int(src, &v)) {
        no_rule(src, &entry->value.i64);
        return;
    }
    // The full 64-bit result is kept; nothing is narrowed to 32 bits at this point, even for an
    // Integer target.
    entry->value.i64 = v;
    if (!logging()) return;
    log_line line = decoded_line(entry, src);
    line.append(" -> mqtt(int)=%ld", static_cast<long>(v));
    DLOG("%s", line.c_str());
}

void mbdata2mqtt_uint(mapdata_entry *entry) noexcept {
    if (entry) mbdata2mqtt_uint(entry, entry->raw);
}

// Differs from mbdata2mqtt_int in the unsigned rule and in the member written, u64, which is the
// one to read afterwards.
void mbdata2mqtt_uint(mapdata_entry *entry, const std::uint8_t *raw) noexcept {
    if (!entry || !raw) return;
    const decode_source src = raw_source(entry, raw);
    std::uint64_t v = 0;
    if (!dravink::source_to_uint(src, &v)) {
        no_rule(src, &entry->value.u64);
        return;
    }
    entry->value.u64 = v;
    if (!logging()) return;
    log_line line = decoded_line(entry, src);
    line.append(" -> mqtt(uint)=%lu", static_cast<unsigned long>(v));
    DLOG("%s", line.c_str());
}

void mbdata2mqtt_string(mapdata_entry *entry) noexcept {
    if (entry) mbdata2mqtt_string(entry, entry->raw);
}

// A String source copies MAPDATA_VALUE_SIZE bytes whatever the entry's length, so raw must have
// that many readable. Any other source yields a text of one byte with value 1, or an empty text
// when its first byte is 0.
void mbdata2mqtt_string(mapdata_entry *entry, const std::uint8_t *raw) noexcept {
    if (!entry || !raw) return;
    std::memset(entry->value.text, 0, sizeof entry->value.text);
    if (entry->data_type == DATA_TYPE_STRING)
        std::memcpy(entry->value.text, raw, MAPDATA_VALUE_SIZE);
    else if (raw[0] != 0)
        entry->value.text[0] = 1;
}
