/*
 * Tells from an entry's published record whether a stored read goes out. change_rule_prepare
 * clears the record, change_rule_due notes the read's start in it and compares the data with the
 * reference, and change_rule_published copies the entry's present data and the noted time back
 * into it. The last therefore has to run before another read replaces the data that went out.
 */
#include "engine/change_rule.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/entry_log.h"
#include "engine/mbread_store.h"
#include "engine/publish_hooks.h"

namespace {

constexpr std::size_t SINGLE_REFERENCE_SIZE = 8;  // the widest number: 4 registers

bool has_deadband(const mapdata_entry &e) {
    return e.deadband > 0.0;
}

bool has_rule(const mapdata_entry &e) {
    return e.publish_on_change && (has_deadband(e) || e.heartbeat > 0);
}

// The read data a published value comes from: the number in raw, or the
// items of one read in raw_array (a byte per bit, two per register).
std::size_t reference_size(const mapdata_entry &e) {
    if (e.count <= 1) return SINGLE_REFERENCE_SIZE;
    const auto items = static_cast<std::size_t>(mbread_quantity(e));
    // Ten registers take 20 bytes, ten coils 10.
    return std::min(e.fc == 1 || e.fc == 2 ? items : 2 * items, MAPDATA_RAW_ARRAY_SIZE);
}

const std::uint8_t *read_data(const mapdata_entry &e) {
    return e.count <= 1 ? e.raw : e.raw_array.data();
}

// Whether the read moved the entry's value far enough to be published.
bool moved(const mapdata_entry &e, bool changed) {
    const mapdata_published &p = e.published;
    if (!p.valid || p.reference.empty()) return changed;
    const mb_deadband_fn check = mb_deadband_check.load(std::memory_order_relaxed);
    // A negative verdict, also used when no hook is installed, falls back to changed; 0 holds back
    // even changed data.
    const int verdict = check ? check(&e, p.reference.data()) : -1;
    return verdict < 0 ? changed : verdict == 1;
}

}  // namespace

void change_rule_prepare(mapdata_entry &e) noexcept {
    mapdata_published &p = e.published;
    p.last_us = 0;
    p.read_us = 0;
    p.valid = false;
    if (!e.publish_on_change || !has_deadband(e) || !mapdata_numeric_type(e.mqtt_type)) return;
    try {
        // The zeros only make room: valid stays false until the first publish, so they are never
        // compared.
        p.reference.assign(reference_size(e), 0);
    } catch (const std::bad_alloc &) {
        dravink::entry_log_at(dravink::log_level::error, e, dravink::entry_line::device,
                              "no memory for the deadband: every change is published");
    }
}

bool change_rule_due(mapdata_entry &e, bool changed, std::int64_t read_us) noexcept {
    if (!has_deadband(e) && e.heartbeat == 0) return changed;
    mapdata_published &p = e.published;
    p.read_us = read_us;
    if (p.last_us == 0) p.last_us = read_us;
    if (moved(e, changed)) return true;
    // With a heartbeat of 60 and last_us 5000000, a read at 64999999 is not due and one at
    // 65000000 is.
    return e.heartbeat > 0 && read_us - p.last_us >= std::int64_t{e.heartbeat} * 1000000;
}

void change_rule_published(mapdata_entry &e) noexcept {
    if (!has_rule(e)) return;
    mapdata_published &p = e.published;
    // Takes the read's start, not the time of sending, so delays in publishing do not stretch the
    // heartbeat.
    p.last_us = p.read_us;
    if (p.reference.empty()) return;
    std::memcpy(p.reference.data(), read_data(e), p.reference.size());
    p.valid = true;
}
