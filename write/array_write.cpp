#include "write/array_write.h"

#include "base/log.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "write/encode.h"
#include "write/received_value.h"
#include "write/write_ack.h"

using dravink::encode_status;
using dravink::encoded_value;
using dravink::mqtt_reading;
using dravink::mqtt_value_kind;

namespace {

// Packs an encoded element, or logs why not.
int place(const mapdata_entry &e, wr_data data, std::size_t i, const encoded_value &r) {
    // This comes first because it logs and records a refusal, and only a result it accepts carries
    // a value for to_element to copy.
    if (!dravink::accept_encoded(e, r, i)) return -1;
    return wrDataFill(&e, data, i, dravink::to_element(r));
}

int bool2MbDataTypeFill(const mapdata_entry &e, wr_data data, std::size_t i, std::uint8_t v) {
    return place(e, data, i, dravink::encode_bool(e, v));
}

int double2MbDataTypeFill(const mapdata_entry &e, wr_data data, std::size_t i, double v) {
    return place(e, data, i, dravink::encode_double(e, v));
}

int string2MbDataTypeFill(const mapdata_entry &e, wr_data data, std::size_t i, const char *text) {
    const encoded_value r = dravink::encode_string(e, text);
    if (r.status == encode_status::value) {
        // Refused as well when the element would end exactly at byte 2000.
        const long long end = (static_cast<long long>(i) + 1) * e.data_length * 2;
        if (end > static_cast<long long>(MBWRITE_ARRAY_SIZE) - 1) {
            DLOG_WARN("[modbus] (%s) incorrect string length %d (string to string)", e.name.c_str(),
                      static_cast<int>(end));
            dravink::write_ack_refuse(dravink::write_refusal::out_of_range);
            return -1;
        }
    }
    return place(e, data, i, r);
}

// The fill variant for the kind of element read.
int fill(const mapdata_entry &e, std::size_t i, const mqtt_reading &r, wr_data data) {
    if (r.beyond)
        return place(e, data, i,
                     dravink::encode_beyond(e, r.whole.negative, r.whole.magnitude,
                                            r.whole.overflow, r.approx));
    switch (r.kind) {
        case mqtt_value_kind::boolean:
            return bool2MbDataTypeFill(e, data, i, r.flag);
        case mqtt_value_kind::sint:
            return int2MbDataTypeFill(&e, data, i, r.sint);
        case mqtt_value_kind::uint:
            return uint2MbDataTypeFill(&e, data, i, r.uint);
        case mqtt_value_kind::real:
            return double2MbDataTypeFill(e, data, i, r.real);
        case mqtt_value_kind::text:
            return string2MbDataTypeFill(e, data, i, r.text);
    }
    return -1;
}

}  // namespace

int int2MbDataTypeFill(const mapdata_entry *entry, wr_data data, std::size_t index,
                       std::int64_t v) noexcept {
    if (!entry) return -1;
    // For an integer type with offset 5 and multiplier 10, 109 becomes 104 / 10 = 10, the
    // remainder being dropped.
    return place(*entry, data, index, dravink::encode_int(*entry, v));
}

int uint2MbDataTypeFill(const mapdata_entry *entry, wr_data data, std::size_t index,
                        std::uint64_t v) noexcept {
    if (!entry) return -1;
    // A v below the offset wraps in the unsigned bits, but encode_uint also keeps the exact
    // result, -2 for v = 3, offset 5 and multiplier 1, and the range check judges that one.
    return place(*entry, data, index, dravink::encode_uint(*entry, v));
}

int value2mbdataArray(const mapdata_entry *entry, std::size_t index, const char *text,
                      wr_data data) noexcept {
    if (!entry || (entry->fc != 15 && entry->fc != 16)) {
        dravink::write_ack_refuse(dravink::write_refusal::not_writable);
        return -1;
    }
    const mqtt_reading r = dravink::read_received(*entry, text, index);
    if (r.status != dravink::mqtt_read_status::ok) return -1;
    return fill(*entry, index, r, data);
}

void writeArray2mb(const mapdata_entry *entry, const json_t *value) noexcept {
    if (!entry) return;
    const auto refuse_size = [] { dravink::write_ack_refuse(dravink::write_refusal::array_size); };
    if (!json_is_array(value)) {
        DLOG_WARN("[mqtt] write: not array value");
        return refuse_size();
    }
    const std::size_t n = json_array_size(value);
    if (n < 2) {
        DLOG_WARN("[mqtt] write: array size <=1");
        return refuse_size();
    }
    if (entry->count < 0 || n != static_cast<std::size_t>(entry->count)) {
        DLOG_WARN("[mqtt] write: array size (%lu) != %d", static_cast<unsigned long>(n),
                  entry->count);
        return refuse_size();
    }
    // The whole run on the stack; the request copies it.
    std::uint8_t data[MBWRITE_ARRAY_SIZE] = {};
    for (std::size_t i = 0; i < n; ++i) {
        dravink::value_text text;
        if (!dravink::json_value_text(json_array_get(value, i), text))
            return dravink::write_ack_refuse(dravink::write_refusal::type_mismatch);
        if (value2mbdataArray(entry, i, text.text, data) != 0) return;
    }
    mbwrite_req_add_array(entry->id, data, dravink::write_ack_take());
}
