#include "write/array_write.h"

#include "base/log.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "write/encode.h"
#include "write/mqtt_reading.h"
#include "write/value_text.h"
#include "write/write_log.h"

using dravink::encode_status;
using dravink::encoded_value;
using dravink::mqtt_read_status;
using dravink::mqtt_reading;

namespace {

// Packs an encoded element, or logs in the fill variant's name why not.
int place(const mapdata_entry &e, wr_data data, std::size_t i, const encoded_value &r,
          const char *func) {
    if (r.status == encode_status::mismatch) {
        DLOG_AS(func, "[modbus] (%s) incorrect modbus data type (%s)", e.name, r.mismatch);
        return -1;
    }
    if (r.status != encode_status::value) return -1;
    return wrDataFill(&e, data, i, dravink::to_element(r));
}

int bool2MbDataTypeFill(const mapdata_entry &e, wr_data data, std::size_t i, std::uint8_t v) {
    return place(e, data, i, dravink::encode_bool(e, v), __func__);
}

int double2MbDataTypeFill(const mapdata_entry &e, wr_data data, std::size_t i, double v) {
    return place(e, data, i, dravink::encode_double(e, v), __func__);
}

int string2MbDataTypeFill(const mapdata_entry &e, wr_data data, std::size_t i, const char *text) {
    const encoded_value r = dravink::encode_string(e, text);
    if (r.status == encode_status::value) {
        // Refused as well when the element would end exactly at byte 2000.
        const long long end = (static_cast<long long>(i) + 1) * e.data_length * 2;
        if (end > static_cast<long long>(MBWRITE_ARRAY_SIZE) - 1) {
            DLOG("[modbus] (%s) incorrect string length %d (string to string)", e.name,
                 static_cast<int>(end));
            return -1;
        }
    }
    return place(e, data, i, r, __func__);
}

// "[mqtt] recv: array_idx=..." with the element as read, then its conversion.
int log_and_fill(const mapdata_entry &e, std::size_t i, const mqtt_reading &r, wr_data data) {
    const auto idx = static_cast<unsigned long>(i);
    const double m = e.multiplier;
    const double o = e.offset;
    switch (e.mqtt_type) {
        case DATA_TYPE_BOOLEAN:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%d, multiplier=%lf, offset=%lf", idx, e.name,
                 r.flag, m, o);
            return bool2MbDataTypeFill(e, data, i, r.flag);
        case DATA_TYPE_INTEGER:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%d, multiplier=%lf, offset=%lf", idx, e.name,
                 static_cast<std::int32_t>(r.sint), m, o);
            return int2MbDataTypeFill(&e, data, i, r.sint);
        case DATA_TYPE_UNSIGNED_INTEGER:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%u, multiplier=%lf, offset=%lf", idx, e.name,
                 static_cast<std::uint32_t>(r.uint), m, o);
            return uint2MbDataTypeFill(&e, data, i, r.uint);
        case DATA_TYPE_FLOAT:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%lf, multiplier=%lf, offset=%lf", idx, e.name,
                 r.real, m, o);
            return double2MbDataTypeFill(e, data, i, r.real);
        case DATA_TYPE_LONG_INTEGER:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%ld, multiplier=%lf, offset=%lf", idx, e.name,
                 static_cast<long>(r.sint), m, o);
            return int2MbDataTypeFill(&e, data, i, r.sint);
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%lu, multiplier=%lf, offset=%lf", idx, e.name,
                 static_cast<unsigned long>(r.uint), m, o);
            return uint2MbDataTypeFill(&e, data, i, r.uint);
        case DATA_TYPE_STRING:
            DLOG("[mqtt] recv: array_idx=%lu, %s=%s", idx, e.name, r.text);
            return string2MbDataTypeFill(e, data, i, r.text);
        default:
            return -1;
    }
}

}  // namespace

int int2MbDataTypeFill(const mapdata_entry *entry, wr_data data, std::size_t index,
                       std::int64_t v) noexcept {
    if (!entry) return -1;
    return place(*entry, data, index, dravink::encode_int(*entry, v), __func__);
}

int uint2MbDataTypeFill(const mapdata_entry *entry, wr_data data, std::size_t index,
                        std::uint64_t v) noexcept {
    if (!entry) return -1;
    return place(*entry, data, index, dravink::encode_uint(*entry, v), __func__);
}

int value2mbdataArray(const mapdata_entry *entry, std::size_t index, const char *text,
                      wr_data data) noexcept {
    if (!entry || (entry->fc != 15 && entry->fc != 16)) return -1;
    const mqtt_reading r = dravink::mqtt_value_read(entry->mqtt_type, text);
    switch (r.status) {
        case mqtt_read_status::ok:
            return log_and_fill(*entry, index, r, data);
        case mqtt_read_status::bad_boolean:
            DLOG("[mqtt] recv error: array_idx=%lu, %s=%d, multiplier=%lf, offset=%lf",
                 static_cast<unsigned long>(index), entry->name, 0, entry->multiplier,
                 entry->offset);
            return -1;
        case mqtt_read_status::not_a_number:
            DLOG("[mqtt] recv error: array_idx=%lu, %s='%.64s' is not a number",
                 static_cast<unsigned long>(index), entry->name, text ? text : "");
            return -1;
        default:
            return -1;
    }
}

void writeArray2mb(const mapdata_entry *entry, const json_t *value) noexcept {
    if (!entry) return;
    if (!json_is_array(value)) {
        DLOG("[mqtt] write: not array value");
        return;
    }
    const std::size_t n = json_array_size(value);
    if (n < 2) {
        DLOG("[mqtt] write: array size <=1");
        return;
    }
    if (entry->count < 0 || n != static_cast<std::size_t>(entry->count)) {
        DLOG("[mqtt] write: array size (%lu) != %d", static_cast<unsigned long>(n), entry->count);
        return;
    }
    // The whole run on the stack; the request copies it.
    std::uint8_t data[MBWRITE_ARRAY_SIZE] = {};
    for (std::size_t i = 0; i < n; ++i) {
        dravink::value_text text;
        if (!dravink::json_value_text(json_array_get(value, i), text)) return;
        if (value2mbdataArray(entry, i, text.text, data) != 0) return;
    }
    mbwrite_req_add_array(entry->id, data);
}
