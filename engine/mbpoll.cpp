#include "engine/mbpoll.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "base/flags.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "engine/entry_snapshot.h"
#include "engine/group_check.h"
#include "engine/mbdevice.h"
#include "engine/mbengine.h"
#include "engine/mbread_store.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"
#include "modbus/modbus.h"

namespace {

constexpr int STARTUP_DELAY_MAX_S = 60;
constexpr int STARTUP_DELAY_FALLBACK_S = 5;
constexpr std::int64_t MIN_PAUSE_US = 1000;
constexpr std::int64_t MAX_PAUSE_US = 1000000;

// What the cycle scans: every entry with its device, found once, and when it
// is due. Kept apart from the entries, which are large, so that a cycle in
// which nothing is due touches a few kilobytes instead of the whole table.
struct poll_slot {
    mapdata_entry *entry;
    mbdevice *device;     // null: no device, never read
    std::int64_t due_us;  // monotonic
    bool readable;        // function code 1 to 4 and a unit address that can be sent
};

std::array<poll_slot, MAPDATA_MAX_ENTRIES> slots;
int slot_count = 0;
bool has_groups = false;  // some entry is published in group messages

// The one read buffer: 2000 coil bytes or 1000 registers, cleared before
// every read.
std::uint16_t read_buffer[MAPDATA_RAW_ARRAY_SIZE / 2];

enum class read_outcome { stored, not_stored, exception, comm_failure };

bool is_read_code(std::uint32_t fc) {
    return fc >= 1 && fc <= 4;
}

void build_slots(mbengine *eng) {
    slot_count = 0;
    has_groups = false;
    for (mapdata_entry *e = mapdata_head; e && slot_count < MAPDATA_MAX_ENTRIES; e = e->next) {
        if (e->group != 0) has_groups = true;
        slots[static_cast<std::size_t>(slot_count++)] = {
            e, mbdevice_find(eng->device_head, &e->mbdevice), 0,
            is_read_code(e->fc) && e->mbdevice.slave_id <= MBDEVICE_MAX_UNIT};
    }
}

// The quantity one read asks for: data_length values of count items, at
// most what one request can carry.
int read_quantity(const mapdata_entry &e) {
    const long n = static_cast<long>(e.data_length) * e.count;
    const long cap = (e.fc == 1 || e.fc == 2) ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
    if (n > cap) return static_cast<int>(cap);
    return n < 0 ? 0 : static_cast<int>(n);
}

int read_entry(modbus_ctx *ctx, const mapdata_entry &e, int n) {
    auto *bits = reinterpret_cast<std::uint8_t *>(read_buffer);
    const int address = e.address - 1;
    switch (e.fc) {
        case 1:
            return modbus_read_coils(ctx, address, n, bits);
        case 2:
            return modbus_read_discrete_inputs(ctx, address, n, bits);
        case 3:
            return modbus_read_holding_registers(ctx, address, n, read_buffer);
        default:
            return modbus_read_input_registers(ctx, address, n, read_buffer);
    }
}

void log_exception(const mapdata_entry &e) {
    DLOG("[modbus] %s: id=%d, exception %d, fc=%d, address=%d", mbdevice_label(e.mbdevice),
         static_cast<int>(e.mbdevice.slave_id), e.last_exception, static_cast<int>(e.fc),
         e.address);
}

bool is_exception(int err) {
    return err >= MB_ERROR_BASE + 1 && err <= MB_ERROR_BASE + MB_MAX_EXCEPTION_CODE;
}

// A failed read; caller holds the bus lock. A Modbus exception leaves the
// connection up; anything else means the link can no longer be trusted.
read_outcome handle_failure(mapdata_entry &e, mbdevice &dev, int err) {
    if (is_exception(err)) {
        const auto code = static_cast<std::uint8_t>(err - MB_ERROR_BASE);
        if (code != e.last_exception) {
            e.last_exception = code;
            log_exception(e);
        }
        return read_outcome::exception;
    }
    mbdevice_drop_connection(dev);
    char text[128];
    const char *reason = strerror_r(err, text, sizeof text);
    const char *label = mbdevice_label(e.mbdevice);
    DLOG("[modbus] %s: id=%d, %s, fc=%d, address=%d ret=%d", label,
         static_cast<int>(e.mbdevice.slave_id), reason, static_cast<int>(e.fc), e.address, err);
    DLOG("[modbus] %s: re-connecting", label);
    return read_outcome::comm_failure;
}

// Steps under the bus lock: unit address, read, store or failure handling.
read_outcome read_and_store(mbengine *eng, mapdata_entry &e, mbdevice &dev, bool *changed) {
    // A waiting write goes first; it holds the bus for one request.
    while (eng->bus_writers.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
    std::lock_guard bus(eng->bus_lock);
    // The write thread may have dropped the connection since the check.
    if (!mbdevice_connected(dev)) return read_outcome::not_stored;
    if (modbus_ctx_set_slave(dev.ctx, static_cast<int>(e.mbdevice.slave_id)) != 0)
        return read_outcome::not_stored;
    std::memset(read_buffer, 0, sizeof read_buffer);
    const int n = read_quantity(e);
    if (read_entry(dev.ctx, e, n) == -1) return handle_failure(e, dev, errno);
    const mbread_result r = mbread_store(e, read_buffer, n);
    *changed = r.changed;
    if (e.last_exception != 0) {
        e.last_exception = 0;
        log_exception(e);  // marks the end of the exception period
    }
    return r.stored ? read_outcome::stored : read_outcome::not_stored;
}

void publish(mapdata_entry &e, bool changed, mb_recv_extension_fn hook) {
    timeval now;
    gettimeofday(&now, nullptr);
    mapdata_store_poll_time(e, now);
    if (e.publish_on_change && !changed) return;
    if (e.group == 0)
        hook(&e);
    else
        e.group_pending = 1;
}

void schedule(poll_slot &slot, std::int64_t start_us, read_outcome outcome) {
    const mapdata_entry &e = *slot.entry;
    std::int64_t wait_ms = e.poll_interval;
    if (outcome == read_outcome::comm_failure && e.last_exception == 0)
        wait_ms = e.mbdevice.response_timeout;
    slot.due_us = start_us + wait_ms * 1000;
    slot.entry->next_poll_time = dravink::to_timeval_us(slot.due_us);
}

// A device that is not connected: its entries wait for the next cycle's
// connection attempt. A descriptor still open at this point is closed.
void skip_disconnected(mbengine *eng, const mapdata_entry &e, mbdevice &dev) {
    if (!dev.ctx) return;
    std::lock_guard bus(eng->bus_lock);
    if (modbus_ctx_get_socket(dev.ctx) >= 1) {
        DLOG("[modbus] %s: (%d) error condition", mbdevice_label(e.mbdevice), e.id);
        modbus_ctx_close(dev.ctx);
        modbus_ctx_set_socket(dev.ctx, -1);
    }
}

// now: the time of this entry's due check; taken again after a read, since a
// read takes time while a scan over entries that are not due does not.
void poll_slot_once(mbengine *eng, poll_slot &slot, std::int64_t &now) {
    if (!slot.device) return;
    mapdata_entry &e = *slot.entry;
    mbdevice &dev = *slot.device;
    if (!mbdevice_connected(dev)) {
        skip_disconnected(eng, e, dev);
        return;
    }
    if (now < slot.due_us || !slot.readable) return;
    const std::int64_t start = now;
    bool changed = true;
    const read_outcome outcome = read_and_store(eng, e, dev, &changed);
    if (outcome == read_outcome::not_stored && !mbdevice_connected(dev)) return;
    if (outcome == read_outcome::stored) {
        if (mb_recv_extension_fn hook = mb_recv_extension.load(std::memory_order_relaxed))
            publish(e, changed, hook);
    }
    schedule(slot, start, outcome);
    now = dravink::mono_now_us();
}

// When the next cycle can have something to do: an entry of a connected
// device falls due, a device may be connected again, or the group check is
// to run.
std::int64_t next_work_us(mbengine *eng, bool group_check) {
    std::int64_t wake = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < slot_count; ++i) {
        const poll_slot &slot = slots[static_cast<std::size_t>(i)];
        if (slot.readable && slot.device && mbdevice_connected(*slot.device))
            wake = std::min(wake, slot.due_us);
    }
    for (const mbdevice *dev = eng->device_head; dev; dev = dev->next_device)
        if (dev->ctx && !mbdevice_connected(*dev))
            wake = std::min(wake, dev->next_connect_time * 1000000);
    if (group_check) wake = std::min(wake, group_msg_next_us());
    return wake;
}

// The pause between cycles: at least 1 ms, then until there is work, cut
// short by mbengine_wake_poll and by the stop.
void pause_until(mbengine *eng, std::int64_t wake_us) {
    const std::int64_t wait =
        std::clamp(wake_us - dravink::mono_now_us(), MIN_PAUSE_US, MAX_PAUSE_US);
    std::unique_lock lock(eng->pause_lock);
    eng->pause_wake.wait_for(lock, std::chrono::microseconds(wait), [eng] {
        return eng->pause_cut || g_quit.load(std::memory_order_relaxed);
    });
    eng->pause_cut = false;
}

void poll_cycle(mbengine *eng) {
    mbdevice_connect_all(eng);
    std::int64_t now = dravink::mono_now_us();
    for (int i = 0; i < slot_count; ++i)
        poll_slot_once(eng, slots[static_cast<std::size_t>(i)], now);
    const bool hooked = mb_recv_extension.load(std::memory_order_relaxed) != nullptr;
    if (hooked) group_msg_check();
    g_mb_start_polling.store(1, std::memory_order_relaxed);
    pause_until(eng, next_work_us(eng, hooked && has_groups));
}

int startup_delay(int configured) {
    if (configured < 0 || configured > STARTUP_DELAY_MAX_S) return STARTUP_DELAY_FALLBACK_S;
    return configured;
}

}  // namespace

void mbengine_wake_poll(mbengine *eng) noexcept {
    {
        std::lock_guard lock(eng->pause_lock);
        eng->pause_cut = true;
    }
    eng->pause_wake.notify_one();
}

void mbtcp_task(mbengine *eng) {
    mbdevice_create_all(eng);
    build_slots(eng);
    group_msg_reset();
    std::this_thread::sleep_for(std::chrono::seconds(startup_delay(eng->startup_delay)));
    while (!g_quit.load(std::memory_order_relaxed)) poll_cycle(eng);
    mbdevice_disconnect_all(eng);
    mbdevice_destroy_all(eng);
    eng->poll_ended.store(true, std::memory_order_relaxed);
}
