#include "engine/mbpoll.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "base/flag_watch.h"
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

// busy: the device's bus was not to be had at once (a write in progress);
// the entry stays due and is read in a following cycle.
enum class read_outcome { stored, not_stored, exception, comm_failure, busy };

bool is_read_code(std::uint32_t fc) {
    return fc >= 1 && fc <= 4;
}

void build_slots(mbengine *eng) {
    mbpoll_state &poll = eng->poll;
    poll.slot_count = 0;
    poll.has_groups = false;
    for (mapdata_entry *e = mapdata_head; e && poll.slot_count < MAPDATA_MAX_ENTRIES; e = e->next) {
        if (e->group != 0) poll.has_groups = true;
        mbdevice *dev = mbdevice_find(eng->device_head, &e->mbdevice);
        poll.slots[static_cast<std::size_t>(poll.slot_count++)] = {
            e,
            dev,
            dev ? &mbengine_bus(eng, *dev) : nullptr,
            dev ? &mbengine_stats(eng, *dev) : nullptr,
            0,
            is_read_code(e->fc) && e->mbdevice.slave_id <= MBDEVICE_MAX_UNIT};
    }
}

// The quantity one read asks for: data_length values of count items, at
// most what one request can carry.
int read_quantity(const mapdata_entry &e) {
    static_assert(MODBUS_MAX_READ_BITS == 2000 && MODBUS_MAX_READ_REGISTERS == 125);
    return static_cast<int>(mapdata_read_items(e));
}

int read_entry(modbus_ctx *ctx, const mapdata_entry &e, int n, std::uint16_t *read_buffer) {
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

// A failed read; caller holds the bus lock. A Modbus exception leaves the
// connection up; anything else means the link can no longer be trusted.
read_outcome handle_failure(mapdata_entry &e, mbdevice &dev, int err) {
    if (const std::uint8_t code = mbdevice_exception_code(err)) {
        mbdevice_note_exception(e, code);
        return read_outcome::exception;
    }
    mbdevice_log_mismatch(e, dev, err);
    mbdevice_drop_connection(dev);
    char text[128];
    const char *reason = strerror_r(err, text, sizeof text);
    const char *label = mbdevice_label(e.mbdevice);
    DLOG("[modbus] %s: id=%d, %s, fc=%d, address=%d ret=%d", label,
         static_cast<int>(e.mbdevice.slave_id), reason, static_cast<int>(e.fc), e.address, err);
    DLOG("[modbus] %s: re-connecting", label);
    return read_outcome::comm_failure;
}

// Steps under the device's bus lock: unit address, read, store or failure
// handling. The poll thread does not wait for a write in progress on the
// device: that would hold up the reads of every other device for as long as
// the write takes. It claims the next turn and comes back.
read_outcome read_and_store(mbengine *eng, poll_slot &slot, bool *changed) {
    mapdata_entry &e = *slot.entry;
    mbdevice &dev = *slot.device;
    if (!slot.bus->poll.try_lock()) return read_outcome::busy;
    std::lock_guard bus(slot.bus->poll, std::adopt_lock);
    // The write thread may have dropped the connection since the check.
    if (!mbdevice_connected(dev)) return read_outcome::not_stored;
    if (modbus_ctx_set_slave(dev.ctx, static_cast<int>(e.mbdevice.slave_id)) != 0)
        return read_outcome::not_stored;
    std::uint16_t *read_buffer = eng->poll.read_buffer;
    std::memset(read_buffer, 0, sizeof eng->poll.read_buffer);
    const int n = read_quantity(e);
    if (read_entry(dev.ctx, e, n, read_buffer) == -1) {
        const int err = errno;
        mbdevice_stats_read_failed(*slot.stats, err);
        return handle_failure(e, dev, err);
    }
    mbdevice_stats_read_ok(*slot.stats, dravink::mono_now_us());
    const mbread_result r = mbread_store(e, read_buffer, n);
    *changed = r.changed;
    mbdevice_note_exception(e, 0);  // ends an exception period
    return r.stored ? read_outcome::stored : read_outcome::not_stored;
}

void publish(mapdata_entry &e, bool changed, mb_recv_extension_fn hook) {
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
void skip_disconnected(const poll_slot &slot) {
    const mapdata_entry &e = *slot.entry;
    mbdevice &dev = *slot.device;
    if (!dev.ctx) return;
    std::lock_guard bus(slot.bus->poll);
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
        skip_disconnected(slot);
        return;
    }
    if (now < slot.due_us || !slot.readable) return;
    const std::int64_t start = now;
    bool changed = true;
    const read_outcome outcome = read_and_store(eng, slot, &changed);
    if (outcome == read_outcome::busy) return;
    if (outcome == read_outcome::not_stored && !mbdevice_connected(dev)) return;
    if (outcome == read_outcome::stored) {
        // Also without a publishing hook: the custom message task tells by
        // it whether the entry has ever been read.
        timeval when;
        gettimeofday(&when, nullptr);
        mapdata_store_poll_time(e, when);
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
    for (int i = 0; i < eng->poll.slot_count; ++i) {
        const poll_slot &slot = eng->poll.slots[static_cast<std::size_t>(i)];
        if (slot.readable && slot.device && mbdevice_connected(*slot.device))
            wake = std::min(wake, slot.due_us);
    }
    for (const mbdevice *dev = eng->device_head; dev; dev = dev->next_device)
        if (dev->ctx && !mbdevice_connected(*dev))
            wake = std::min(wake, dev->next_connect_time * 1000000);
    if (group_check) wake = std::min(wake, eng->group.next_check_us);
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
    // A stop does not wait for the rest of the cycle.
    for (int i = 0; i < eng->poll.slot_count && !g_quit.load(std::memory_order_relaxed); ++i)
        poll_slot_once(eng, eng->poll.slots[static_cast<std::size_t>(i)], now);
    const bool hooked = mb_recv_extension.load(std::memory_order_relaxed) != nullptr;
    if (hooked) group_msg_check(eng);
    // The first cycle's end is a change the custom message task waits for.
    if (g_mb_start_polling.exchange(1, std::memory_order_relaxed) == 0) dravink::flag_changed();
    pause_until(eng, next_work_us(eng, hooked && eng->poll.has_groups));
}

int startup_delay(int configured) {
    if (configured < 0 || configured > STARTUP_DELAY_MAX_S) return STARTUP_DELAY_FALLBACK_S;
    return configured;
}

// The start-up delay, cut short by the stop (mbengine_stop wakes the pause).
void wait_startup_delay(mbengine *eng) {
    std::unique_lock lock(eng->pause_lock);
    eng->pause_wake.wait_for(lock, std::chrono::seconds(startup_delay(eng->startup_delay)),
                             [] { return g_quit.load(std::memory_order_relaxed) != 0; });
    eng->pause_cut = false;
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
    eng->group.next_check_us = 0;
    wait_startup_delay(eng);
    while (!g_quit.load(std::memory_order_relaxed)) poll_cycle(eng);
    mbdevice_disconnect_all(eng);
    mbdevice_destroy_all(eng);
}
