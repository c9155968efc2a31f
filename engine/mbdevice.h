// The device table: one device per distinct address (a TCP endpoint or a
// serial port) of the mapping table, with one Modbus context each, and the
// connection policy.
//
// The device record is the mbdevice sub-record of the first mapping entry
// with that address; the engine links those records into its list. The list
// is built on the main thread before the engine's threads start and is
// read-only afterwards. Contexts belong to the poll thread, which creates,
// connects and frees them; every use of a context, by either engine thread,
// is made under the device's bus lock (engine/bus_lock.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/entry_log.h"
#include "config/config.h"
#include "mapping/mapdata.h"

struct mbdevice_stats;
namespace dravink {
class bus_lock;
}

// The unit addresses a request can carry; entries above it are never polled
// or written, because a request would go out with another unit's address.
inline constexpr std::uint32_t MBDEVICE_MAX_UNIT = 255;

// The first device of the list starting at head whose address matches sub:
// the same ip and tcp_port for a TCP address (sub->is_tcp), the same device
// path for a serial one. Unit address and framing are not part of the key.
// Null when none matches. Any thread (reads configuration fields only).
mbdevice *mbdevice_find(mbdevice *head, const mbdevice *sub) noexcept;

// The line settings of serial port index 0, 1 or 2 from g_cfg; null for any
// other index.
const serial_port_cfg *serial_port_settings(std::int32_t index) noexcept;

// The connected flag is written by both engine threads under the bus lock
// and read by the poll thread between its reads without it.
inline bool mbdevice_connected(const mbdevice &dev) noexcept {
    return std::atomic_ref(const_cast<std::uint8_t &>(dev.connected))
               .load(std::memory_order_relaxed) != 0;
}
inline void mbdevice_set_connected(mbdevice &dev, bool on) noexcept {
    std::atomic_ref(dev.connected).store(on ? 1 : 0, std::memory_order_relaxed);
}

// Closes the device's context after a communication failure: descriptor -1,
// connected cleared, so the next cycle reconnects. Caller holds the bus lock.
void mbdevice_drop_connection(mbdevice &dev) noexcept;

// The Modbus exception code carried by the errno value of a failed request,
// or 0 when it failed otherwise (time-out, closed link, bad answer ...).
std::uint8_t mbdevice_exception_code(int err) noexcept;

// After a request that failed with err: when the answer was refused as not
// being the answer to the request (MB_EBADDATA with a difference recorded in
// the context), logs what differed, as "<entry prefix>response mismatch, %s %d
// != %d (ret=%d)". Both engine threads, under the bus lock, before the
// connection is dropped.
void mbdevice_log_mismatch(const mapdata_entry &e, const mbdevice &dev, int err) noexcept;

// Records the exception code of the entry's latest request (0: it was
// answered) and logs "[modbus] %s: id=%d, exception %d, fc=%d, address=%d"
// when the code differs from the one recorded, so that an exception period
// of a read is logged once at its start and once at its end. A refused write
// is a value lost, so every_time logs each one, the same code again included.
// Both engine threads call it, under the bus lock.
void mbdevice_note_exception(mapdata_entry &e, std::uint8_t code, bool every_time = false) noexcept;

// The two halves of ending an exception period after an answered read, for
// a caller that logs after releasing the bus: under the bus lock, clears the
// entry's code and returns whether it had one; then, at any time, the line
// "[modbus] %s: id=%d, exception %d, fc=%d, address=%d" with the code given.
bool mbdevice_end_exception(mapdata_entry &e) noexcept;
void mbdevice_log_exception(const mapdata_entry &e, std::uint8_t code) noexcept;

// The steps of one device, by the thread that polls it (the poll thread, or
// the device's worker); each runs under the device's bus lock. Creating
// sets the context's unit address, response timeout and the pauses the
// device is configured with; connecting is tried at most once per 10
// seconds (a failure goes into the device's counters); disconnecting
// closes, destroying frees the context.
void mbdevice_create(mbdevice &dev, dravink::bus_lock &bus) noexcept;
void mbdevice_connect(mbdevice &dev, dravink::bus_lock &bus, mbdevice_stats &stats) noexcept;
void mbdevice_disconnect(mbdevice &dev, dravink::bus_lock &bus) noexcept;
void mbdevice_destroy(mbdevice &dev, dravink::bus_lock &bus) noexcept;
