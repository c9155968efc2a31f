/*
 * Carries one value from its JSON form to the Modbus write queue. writeValue2mb renders and reads
 * the value, write_reading picks an encoder by the kind of the reading, and each encoder passes
 * its result to finish, which checks, queues and logs it. The acknowledgement of the open request
 * travels along: queue takes it with the write request, and if nothing is queued it stays behind
 * for the scope to answer as refused.
 */
#include "write/single_write.h"

#include <cstdint>

#include "base/log.h"
#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "write/encode.h"
#include "write/received_value.h"
#include "write/write_ack.h"

using dravink::encoded_value;
using dravink::mqtt_reading;
using dravink::mqtt_value_kind;

namespace {

// Hands the value to the write queue, which copies it.
void queue(const mapdata_entry &e, const encoded_value &r) {
    const auto type = static_cast<std::uint32_t>(r.type);
    // The pointer handed over must match the type code, since the field that holds the value
    // differs by type. Each call also moves the ack out of the open scope, which makes the queued
    // request responsible for the answer.
    switch (r.type) {
        case DATA_TYPE_BOOLEAN:
            mbwrite_req_add(e.id, type, &r.flag, dravink::write_ack_take());
            break;
        case DATA_TYPE_FLOAT: {
            // Already a single: the queue's own narrowing is exact.
            const double d = r.single;
            mbwrite_req_add(e.id, type, &d, dravink::write_ack_take());
            break;
        }
        case DATA_TYPE_STRING:
            mbwrite_req_add(e.id, type, r.text, dravink::write_ack_take());
            break;
        // The integer types share the field bits.
        default:
            mbwrite_req_add(e.id, type, &r.bits, dravink::write_ack_take());
            break;
    }
}

// Queues the value and logs it as the request holds it (32-bit types
// narrowed, Float as a single).
void finish(const mapdata_entry &e, const encoded_value &r) {
    // Returning here skips write_ack_take in queue, so an ack still held by the scope is answered
    // as a refusal when the scope closes.
    if (!dravink::accept_encoded(e, r)) return;
    queue(e, r);
    switch (r.type) {
        case DATA_TYPE_BOOLEAN:
            DLOG("[modbus] write: %s=%d", e.name.c_str(), r.flag);
            break;
        case DATA_TYPE_INTEGER:
            // The cast shows the low 32 bits as the type reads them: with all of them set, Integer
            // prints -1 and Unsigned-Integer 4294967295.
            DLOG("[modbus] write: %s=%d", e.name.c_str(), static_cast<std::int32_t>(r.bits));
            break;
        case DATA_TYPE_UNSIGNED_INTEGER:
            DLOG("[modbus] write: %s=%u", e.name.c_str(), static_cast<std::uint32_t>(r.bits));
            break;
        case DATA_TYPE_FLOAT:
            DLOG("[modbus] write: %s=%lf", e.name.c_str(), static_cast<double>(r.single));
            break;
        case DATA_TYPE_LONG_INTEGER:
            DLOG("[modbus] write: %s=%ld", e.name.c_str(), static_cast<long>(r.bits));
            break;
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            DLOG("[modbus] write: %s=%lu", e.name.c_str(), static_cast<unsigned long>(r.bits));
            break;
        case DATA_TYPE_STRING:
            DLOG("[modbus] write: %s=(string)%s", e.name.c_str(), r.text);
            break;
        default:
            break;
    }
}

}  // namespace

void write_reading(const mapdata_entry *entry, const dravink::mqtt_reading &r) noexcept {
    if (!entry || r.status != dravink::mqtt_read_status::ok) return;
    // Must come before the switch on kind. For such a reading sint or uint holds the type's limit,
    // so "3000000000" sent to an Integer entry would otherwise go on as 2147483647. encode_beyond
    // gets the sign and magnitude instead.
    if (r.beyond)
        return finish(*entry, dravink::encode_beyond(*entry, r.whole.negative, r.whole.magnitude,
                                                     r.whole.overflow, r.approx));
    switch (r.kind) {
        case mqtt_value_kind::boolean:
            bool2MbDataType(entry, r.flag);
            break;
        case mqtt_value_kind::sint:
            int2MbDataType(entry, r.sint);
            break;
        case mqtt_value_kind::uint:
            uint2MbDataType(entry, r.uint);
            break;
        case mqtt_value_kind::real:
            double2MbDataType(entry, r.real);
            break;
        case mqtt_value_kind::text:
            string2MbDataType(entry, r.text);
            break;
    }
}

void writeValue2mb(const mapdata_entry *entry, const json_t *value) noexcept {
    // No reason is recorded for a null entry, so an open scope falls back to type_mismatch.
    if (!entry) return;
    // A number's text lies in this local buffer, which lives until the write is queued; a String
    // reading points into the JSON value.
    dravink::value_text text;
    if (!dravink::json_value_text(value, text))
        return dravink::write_ack_refuse(dravink::write_refusal::type_mismatch);
    // A failed reading has already been recorded as a refusal by read_received, so write_reading
    // can simply return.
    const mqtt_reading r = dravink::read_received(*entry, text.text, std::nullopt);
    write_reading(entry, r);
}

// Like the four functions below, encodes and leaves the rest to finish. A direct caller skips the
// test for beyond in write_reading, so v must be the true number and not a limit.
void bool2MbDataType(const mapdata_entry *entry, std::uint8_t v) noexcept {
    if (entry) finish(*entry, dravink::encode_bool(*entry, v));
}

void double2MbDataType(const mapdata_entry *entry, double v) noexcept {
    if (entry) finish(*entry, dravink::encode_double(*entry, v));
}

void int2MbDataType(const mapdata_entry *entry, std::int64_t v) noexcept {
    if (entry) finish(*entry, dravink::encode_int(*entry, v));
}

// A negative number read as unsigned has wrapped before it arrives: -1 read as Unsigned-Integer
// comes as 4294967295.
void uint2MbDataType(const mapdata_entry *entry, std::uint64_t v) noexcept {
    if (entry) finish(*entry, dravink::encode_uint(*entry, v));
}

void string2MbDataType(const mapdata_entry *entry, const char *text) noexcept {
    if (entry) finish(*entry, dravink::encode_string(*entry, text));
}
