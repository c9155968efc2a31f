/*
 * Turns one typed value into a queued Modbus write request and a log line. Each entry point runs
 * the matching encoder from write/encode.h and passes the result to finish, which drops what
 * cannot be written, hands the rest to queue and then logs it. The result's type field steers both
 * switches, so the member that is queued is also the one that is logged. No state is kept between
 * calls.
 */
#include "write/encoders.h"

#include <cstdint>

#include "engine/mbwrite_queue.h"
#include "mapping/mapdata.h"
#include "write/encode.h"
#include "write/write_log.h"

using dravink::encode_status;
using dravink::encoded_value;

namespace {

// Hands the value to the write queue, which copies it.
void queue(const mapdata_entry &e, const encoded_value &r) {
    // The type code tells the queue how to read the untyped pointer, so each case must pass the
    // address of the member that belongs to that type.
    const auto type = static_cast<std::uint32_t>(r.type);
    switch (r.type) {
        case DATA_TYPE_BOOLEAN:
            mbwrite_req_add(e.id, type, &r.flag);
            break;
        case DATA_TYPE_FLOAT: {
            // Already a single: the queue's own narrowing is exact.
            const double d = r.single;
            // The address of d is good only inside this block, which is enough because the queue
            // copies the value during the call.
            mbwrite_req_add(e.id, type, &d);
            break;
        }
        case DATA_TYPE_STRING:
            mbwrite_req_add(e.id, type, r.text);
            break;
        default:
            // The four integer types share the 64-bit member; for the two 32-bit types the request
            // keeps the low half, so -5 goes on as 0xFFFFFFFB.
            mbwrite_req_add(e.id, type, &r.bits);
            break;
    }
}

// Queues the value and logs it, in the name of the encoder func: the value as
// the request holds it (32-bit types narrowed, Float as a single).
void finish(const mapdata_entry &e, const encoded_value &r, const char *func) {
    if (r.status == encode_status::mismatch) {
        DLOG_AS(func, "[modbus] (%s) incorrect modbus data type (%s)", e.name, r.mismatch);
        return;
    }
    // Without a value the other members hold no result to send, so nothing is queued and no write
    // line appears.
    if (r.status != encode_status::value) return;
    queue(e, r);
    switch (r.type) {
        case DATA_TYPE_BOOLEAN:
            DLOG_AS(func, "[modbus] write: %s=%d", e.name, r.flag);
            break;
        case DATA_TYPE_INTEGER:
            // Narrowed before printing because "%d" takes 32 bits: bits of 0xFFFFFFFFFFFFFFFB
            // prints as -5.
            DLOG_AS(func, "[modbus] write: %s=%d", e.name, static_cast<std::int32_t>(r.bits));
            break;
        case DATA_TYPE_UNSIGNED_INTEGER:
            DLOG_AS(func, "[modbus] write: %s=%u", e.name, static_cast<std::uint32_t>(r.bits));
            break;
        case DATA_TYPE_FLOAT:
            // Shows the rounding to single precision: 16777217 is logged as 16777216.000000.
            DLOG_AS(func, "[modbus] write: %s=%lf", e.name, static_cast<double>(r.single));
            break;
        case DATA_TYPE_LONG_INTEGER:
            DLOG_AS(func, "[modbus] write: %s=%ld", e.name, static_cast<long>(r.bits));
            break;
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            DLOG_AS(func, "[modbus] write: %s=%lu", e.name, static_cast<unsigned long>(r.bits));
            break;
        case DATA_TYPE_STRING:
            DLOG_AS(func, "[modbus] write: %s=(string)%s", e.name, r.text);
            break;
        default:
            break;
    }
}

}  // namespace

// __func__ is taken here, not in finish, so that the log line names the encoder that was called.
void bool2MbDataType(const mapdata_entry *entry, std::uint8_t v) noexcept {
    if (entry) finish(*entry, dravink::encode_bool(*entry, v), __func__);
}

void double2MbDataType(const mapdata_entry *entry, double v) noexcept {
    if (entry) finish(*entry, dravink::encode_double(*entry, v), __func__);
}

void int2MbDataType(const mapdata_entry *entry, std::int64_t v) noexcept {
    if (entry) finish(*entry, dravink::encode_int(*entry, v), __func__);
}

void uint2MbDataType(const mapdata_entry *entry, std::uint64_t v) noexcept {
    if (entry) finish(*entry, dravink::encode_uint(*entry, v), __func__);
}

void string2MbDataType(const mapdata_entry *entry, const char *text) noexcept {
    if (entry) finish(*entry, dravink::encode_string(*entry, text), __func__);
}
