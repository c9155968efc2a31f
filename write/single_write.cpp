#include "write/single_write.h"

#include "base/log.h"
#include "mapping/mapdata.h"
#include "write/encoders.h"
#include "write/mqtt_reading.h"
#include "write/value_text.h"

using dravink::mqtt_read_status;
using dravink::mqtt_reading;

namespace {

// "[mqtt] recv:" with the value as read, then the encoder for its kind.
void log_and_encode(const mapdata_entry &e, const mqtt_reading &r) {
    const double m = e.multiplier;
    const double o = e.offset;
    switch (e.mqtt_type) {
        case DATA_TYPE_BOOLEAN:
            DLOG("[mqtt] recv: %s=%d, multiplier=%lf, offset=%lf", e.name, r.flag, m, o);
            bool2MbDataType(&e, r.flag);
            break;
        case DATA_TYPE_INTEGER:
            DLOG("[mqtt] recv: %s=%d, multiplier=%lf, offset=%lf", e.name,
                 static_cast<std::int32_t>(r.sint), m, o);
            int2MbDataType(&e, r.sint);
            break;
        case DATA_TYPE_UNSIGNED_INTEGER:
            DLOG("[mqtt] recv: %s=%u, multiplier=%lf, offset=%lf", e.name,
                 static_cast<std::uint32_t>(r.uint), m, o);
            uint2MbDataType(&e, r.uint);
            break;
        case DATA_TYPE_FLOAT:
            DLOG("[mqtt] recv: %s=%lf, multiplier=%lf, offset=%lf", e.name, r.real, m, o);
            double2MbDataType(&e, r.real);
            break;
        case DATA_TYPE_LONG_INTEGER:
            DLOG("[mqtt] recv: %s=%ld, multiplier=%lf, offset=%lf", e.name,
                 static_cast<long>(r.sint), m, o);
            int2MbDataType(&e, r.sint);
            break;
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            DLOG("[mqtt] recv: %s=%lu, multiplier=%lf, offset=%lf", e.name,
                 static_cast<unsigned long>(r.uint), m, o);
            uint2MbDataType(&e, r.uint);
            break;
        case DATA_TYPE_STRING:
            DLOG("[mqtt] recv: %s=%s", e.name, r.text);
            string2MbDataType(&e, r.text);
            break;
        default:
            break;
    }
}

}  // namespace

void writeValue2mb(const mapdata_entry *entry, const json_t *value) noexcept {
    if (!entry) return;
    dravink::value_text text;
    if (!dravink::json_value_text(value, text)) return;
    const mqtt_reading r = dravink::mqtt_value_read(entry->mqtt_type, text.text);
    switch (r.status) {
        case mqtt_read_status::ok:
            log_and_encode(*entry, r);
            break;
        case mqtt_read_status::not_a_number:
            // The text is the sender's: its beginning is enough to recognise it.
            DLOG("[mqtt] recv error: %s='%.64s' is not a number", entry->name, text.text);
            break;
        default:
            break;
    }
}
