#include "engine/block_read.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/log.h"
#include "base/mono_clock.h"
#include "codec/entry_log.h"
#include "engine/bus_lock.h"
#include "engine/change_rule.h"
#include "engine/device_stats.h"
#include "engine/entry_snapshot.h"
#include "engine/mbdevice.h"
#include "engine/mbread_store.h"
#include "engine/publish_hooks.h"
#include "modbus/modbus.h"

namespace {

// What became of the request, for every due entry alike.
enum class read_outcome { stored, exception, comm_failure };

// The due entries of a block at the time of its request: indices into the
// device's entries, in table order, and the items the request covers.
struct due_set {
    int members[MAPDATA_MAX_ENTRIES];
    int count = 0;
    dravink::read_span span;
    std::int64_t interval_us = 0;  // the shortest poll interval among them
    poll_entry *lowest = nullptr;  // the one at the request's start address
};

due_set due_members(poll_block &block, std::int64_t now_us) {
    due_set due;
    std::vector<poll_entry> &entries = block.device->entries;
    for (int i = block.begin; i < block.end; ++i) {
        poll_entry &m = entries[static_cast<std::size_t>(i)];
        if (now_us < m.due_us) continue;
        // Members are in address order: the first due one starts lowest.
        if (due.count == 0) {
            due.lowest = &m;
            due.span = m.span;
        }
        due.span.end = std::max(due.span.end, m.span.end);
        const std::int64_t interval = std::int64_t{m.entry->poll_interval} * 1000;
        due.interval_us = due.count == 0 ? interval : std::min(due.interval_us, interval);
        due.members[due.count++] = i;
    }
    std::sort(due.members, due.members + due.count, [&](int a, int b) {
        return entries[static_cast<std::size_t>(a)].position <
               entries[static_cast<std::size_t>(b)].position;
    });
    return due;
}

int request(modbus_ctx *ctx, std::uint32_t fc, const dravink::read_span &span,
            std::uint16_t *buffer) {
    return modbus_read_points(ctx, static_cast<int>(fc), static_cast<int>(span.start),
                              static_cast<int>(span.size()), buffer);
}

void log_failure(const mapdata_entry &e, int err, bool reconnect) {
    char text[128];
    const char *reason = strerror_r(err, text, sizeof text);
    const char *label = mbdevice_label(e.mbdevice);
    DLOG_ERROR("[modbus] %s: id=%d, %s, fc=%d, address=%d ret=%d", label,
               static_cast<int>(e.mbdevice.slave_id), reason, static_cast<int>(e.fc), e.address,
               err);
    if (reconnect) DLOG_ERROR("[modbus] %s: re-connecting", label);
}

bool every_unit_silent(const poll_device &d) {
    return std::all_of(d.units.begin(), d.units.end(),
                       [](const dravink::unit_watch &u) { return u.silent(); });
}

// A request that timed out; caller holds the bus lock. The unit falls
// silent; the link is dropped only when no unit of the device answers.
read_outcome handle_timeout(poll_block &block, const due_set &due, int err) {
    poll_device &d = *block.device;
    const mapdata_entry &e = *due.lowest->entry;
    const bool fell = block.unit->timed_out(dravink::mono_now_us(), due.interval_us);
    const bool drop = every_unit_silent(d);
    if (drop) mbdevice_drop_connection(*d.dev);
    log_failure(e, err, drop);
    if (fell) {
        mbdevice_stats_unit_silent(*d.stats, block.unit->unit(), true);
        DLOG_WARN(
            "[modbus] %s: id=%d, unit silent: its entries wait until it answers, asked again "
            "in %lld ms",
            mbdevice_label(e.mbdevice), static_cast<int>(block.unit->unit()),
            static_cast<long long>(block.unit->probe_wait_us() / 1000));
    }
    return read_outcome::comm_failure;
}

// A failed request; caller holds the bus lock. A Modbus exception is each
// entry's own and leaves the connection up; anything but a time-out means
// the link can no longer be trusted.
read_outcome handle_failure(poll_block &block, const due_set &due, int err) {
    poll_device &d = *block.device;
    std::vector<poll_entry> &entries = d.entries;
    if (const std::uint8_t code = mbdevice_exception_code(err)) {
        for (int i = 0; i < due.count; ++i)
            mbdevice_note_exception(*entries[static_cast<std::size_t>(due.members[i])].entry, code);
        return read_outcome::exception;
    }
    if (err == ETIMEDOUT) return handle_timeout(block, due, err);
    const mapdata_entry &e = *due.lowest->entry;
    mbdevice_log_mismatch(e, *d.dev, err);
    mbdevice_drop_connection(*d.dev);
    log_failure(e, err, true);
    return read_outcome::comm_failure;
}

// An answer: the unit is back if it was silent.
void note_answer(poll_block &block, const mapdata_entry &e) {
    std::int64_t since = 0;
    if (!block.unit->answered(&since)) return;
    mbdevice_stats_unit_silent(*block.device->stats, block.unit->unit(), false);
    DLOG_WARN("[modbus] %s: id=%d, unit answers again after %lld s", mbdevice_label(e.mbdevice),
              static_cast<int>(block.unit->unit()),
              static_cast<long long>((dravink::mono_now_us() - since) / 1000000));
}

// Whether a refused request should be cut in two: it covered more than one
// entry and the device said the address range or the size is wrong.
bool refused_as_merged(const due_set &due, int err) {
    const std::uint8_t code = mbdevice_exception_code(err);
    return due.count > 1 && (code == 2 || code == 3);
}

// read_us: monotonic start of the read, for the heartbeat.
void publish(mapdata_entry &e, bool changed, std::int64_t read_us, mb_recv_extension_fn hook) {
    if (e.publish_on_change && !change_rule_due(e, changed, read_us)) return;
    if (e.group == 0) {
        hook(&e);
        change_rule_published(e);
    } else {
        e.group_pending = 1;
    }
}

// One due entry after an answered request: its part of the answer stored as
// its own read would have stored it, the end of an exception period logged,
// then published. Returns whether it was stored.
bool store_and_publish(std::mutex &group_lock, poll_entry &m, std::uint16_t *data,
                       bool exception_ended, std::int64_t start_us) {
    mapdata_entry &e = *m.entry;
    // The group check reads grouped entries from whichever thread runs it.
    std::unique_lock group(group_lock, std::defer_lock);
    if (e.group != 0) group.lock();
    const mbread_result r = mbread_store(e, data, static_cast<int>(m.span.size()));
    if (exception_ended) mbdevice_log_exception(e, 0);
    if (!r.stored) return false;
    // Also without a publishing hook: the custom message task tells by it
    // whether the entry has ever been read.
    timeval when;
    gettimeofday(&when, nullptr);
    dravink::entry_store_poll_time(e, when);
    if (mb_recv_extension_fn hook = mb_recv_extension.load(std::memory_order_relaxed))
        publish(e, r.changed, start_us, hook);
    return true;
}

// The part of a merged answer that belongs to entry m, in buffers.entry, zero
// beyond it as after a read of its own.
std::uint16_t *part_of(poll_buffers &buffers, const due_set &due, const poll_entry &m,
                       std::uint32_t fc) {
    if (due.count == 1) return buffers.request;
    const std::size_t offset = static_cast<std::size_t>(m.span.start - due.span.start);
    const std::size_t items = static_cast<std::size_t>(m.span.size());
    std::memset(buffers.entry, 0, sizeof buffers.entry);
    if (fc == 1 || fc == 2) {
        const auto *from = reinterpret_cast<const std::uint8_t *>(buffers.request);
        std::memcpy(buffers.entry, from + offset, items);
    } else {
        std::memcpy(buffers.entry, buffers.request + offset, 2 * items);
    }
    return buffers.entry;
}

void schedule(poll_entry &m, std::int64_t start_us, read_outcome outcome) {
    const mapdata_entry &e = *m.entry;
    std::int64_t wait_ms = e.poll_interval;
    if (outcome == read_outcome::comm_failure && e.last_exception == 0)
        wait_ms = e.mbdevice.response_timeout;
    m.due_us = start_us + wait_ms * 1000;
    m.entry->next_poll_time = dravink::to_timeval_us(m.due_us);
}

// A device that is not connected: its entries wait for the next connection
// attempt. A descriptor still open at this point is closed.
void skip_disconnected(const poll_device &d) {
    mbdevice &dev = *d.dev;
    if (!dev.ctx) return;
    std::lock_guard bus(d.bus->poll);
    if (modbus_ctx_get_socket(dev.ctx) >= 1) {
        DLOG_ERROR("[modbus] %s: (%d) error condition", mbdevice_label(dev), d.first_id);
        modbus_ctx_close(dev.ctx);
        modbus_ctx_set_socket(dev.ctx, -1);
    }
}

// The entries of a block whose device is not connected: none is read.
void mark_stale(poll_block &block) {
    std::vector<poll_entry> &entries = block.device->entries;
    for (int i = block.begin; i < block.end; ++i)
        dravink::entry_set_stale(*entries[static_cast<std::size_t>(i)].entry, true);
}

enum class attempt { none, deferred, done, split };

// The request of the block's due entries and what follows it; the bus lock
// is held for the request only. split: the device refused a merged request,
// the block is to be cut and read again.
attempt read_block(poll_pass &pass, poll_block &block, std::int64_t start_us) {
    poll_device &d = *block.device;
    mbdevice &dev = *d.dev;
    std::vector<poll_entry> &entries = d.entries;
    const due_set due = due_members(block, start_us);
    if (due.count == 0) return attempt::none;
    bool ended[MAPDATA_MAX_ENTRIES];
    read_outcome outcome;
    {
        // The poll side does not wait for a write in progress on the device:
        // it claims the next turn and comes back (engine/bus_lock.h).
        if (!d.bus->poll.try_lock()) return attempt::deferred;
        std::lock_guard bus(d.bus->poll, std::adopt_lock);
        // The write thread may have dropped the connection since the check.
        if (!mbdevice_connected(dev)) return attempt::none;
        if (const std::int64_t wait = modbus_ctx_ready_in_us(dev.ctx); wait > 0) {
            pass.ready_us = std::min(pass.ready_us, start_us + wait);
            return attempt::deferred;
        }
        if (modbus_ctx_set_slave(dev.ctx, static_cast<int>(block.unit->unit())) != 0)
            return attempt::none;
        std::memset(pass.buffers.request, 0, sizeof pass.buffers.request);
        const int rc = request(dev.ctx, block.fc, due.span, pass.buffers.request);
        const int err = errno;
        if (const int early = modbus_ctx_discarded_before(dev.ctx); early > 0)
            dravink::entry_log_at(dravink::log_level::warn, *due.lowest->entry,
                                  dravink::entry_line::device,
                                  "%d bytes that came before the request discarded", early);
        if (const int late = modbus_ctx_late_answers(dev.ctx); late > 0)
            dravink::entry_log_at(dravink::log_level::warn, *due.lowest->entry,
                                  dravink::entry_line::device,
                                  "late answers to earlier requests discarded: %d", late);
        if (rc == -1) {
            mbdevice_stats_read_failed(*d.stats, err);
            if (refused_as_merged(due, err)) {
                note_answer(block, *due.lowest->entry);
                dravink::entry_log_at(dravink::log_level::warn, *due.lowest->entry,
                                      dravink::entry_line::device,
                                      "merged read of %d entries, qty=%d, refused with exception "
                                      "%d: read in two from now on",
                                      due.count, static_cast<int>(due.span.size()),
                                      static_cast<int>(mbdevice_exception_code(err)));
                return attempt::split;
            }
            outcome = handle_failure(block, due, err);
            if (outcome == read_outcome::exception) note_answer(block, *due.lowest->entry);
        } else {
            mbdevice_stats_read_ok(*d.stats, dravink::mono_now_us());
            note_answer(block, *due.lowest->entry);
            outcome = read_outcome::stored;
            for (int i = 0; i < due.count; ++i)
                ended[i] = mbdevice_end_exception(
                    *entries[static_cast<std::size_t>(due.members[i])].entry);
        }
    }
    for (int i = 0; i < due.count; ++i) {
        poll_entry &m = entries[static_cast<std::size_t>(due.members[i])];
        dravink::entry_set_stale(*m.entry, outcome != read_outcome::stored);
        read_outcome own = outcome;
        if (outcome == read_outcome::stored &&
            !store_and_publish(*pass.group_lock, m, part_of(pass.buffers, due, m, block.fc),
                               ended[i], start_us)) {
            // A text too long to be held: read again at its interval.
            own = read_outcome::exception;
        }
        schedule(m, start_us, own);
    }
    poll_block_update_due(block);
    return attempt::done;
}

// Reads the block, cutting it in two (and each half again) while the device
// refuses a request of several entries.
attempt read_splitting(poll_pass &pass, poll_block &block, std::int64_t start_us) {
    const attempt a = read_block(pass, block, start_us);
    if (a != attempt::split) return a;
    poll_block &second = poll_plan_split(block, *pass.order);
    read_splitting(pass, block, start_us);
    read_splitting(pass, second, start_us);
    return attempt::done;
}

// A probe costs the line up to a time-out.
std::int64_t probe_cost_us(const poll_device &d) {
    return std::int64_t{d.dev->response_timeout} * 1000;
}

// Whether the probe of a silent unit may go on its own at now_us: no read
// of an answering unit of the device falls due while it may take. Otherwise
// it goes right after the next such read, which it then delays the least.
bool probe_on_its_own(const poll_device &d, std::int64_t now_us) {
    return poll_device_regular_due_us(d) > now_us + probe_cost_us(d);
}

// Right after a read of an answering unit: one silent unit of the device
// whose probe is due is asked now.
void probe_after_read(poll_pass &pass, poll_device &d, std::int64_t now_us) {
    for (poll_block *b : d.order) {
        if (!b->unit->silent() || !b->unit->may_read(now_us) || now_us < b->due_us) continue;
        read_splitting(pass, *b, now_us);
        return;
    }
}

}  // namespace

namespace poll_pass_detail {

bool retry_deferred(poll_pass &pass, std::int64_t &now_us) {
    bool read = false;
    std::erase_if(pass.deferred, [&](poll_block *b) {
        const poll_result r = poll_block_once(pass, *b, now_us);
        read = read || r == poll_result::read;
        return r != poll_result::deferred;
    });
    return read;
}

void defer(poll_pass &pass, poll_block &block) {
    if (std::find(pass.deferred.begin(), pass.deferred.end(), &block) == pass.deferred.end())
        pass.deferred.push_back(&block);
}

}  // namespace poll_pass_detail

std::int64_t poll_device_regular_due_us(const poll_device &d) noexcept {
    std::int64_t due = std::numeric_limits<std::int64_t>::max();
    for (const poll_block &b : d.blocks)
        if (!b.unit->silent()) due = std::min(due, b.due_us);
    return due;
}

std::int64_t poll_block_next_us(const poll_block &block, std::int64_t regular_due_us) noexcept {
    if (!block.unit->silent()) return block.due_us;
    const std::int64_t probe = std::max(block.due_us, block.unit->next_probe_us());
    // A probe that waits for a regular read is woken by that read's time.
    if (regular_due_us <= probe + probe_cost_us(*block.device))
        return std::numeric_limits<std::int64_t>::max();
    return probe;
}

poll_result poll_block_once(poll_pass &pass, poll_block &block, std::int64_t &now_us) {
    poll_device &d = *block.device;
    if (!mbdevice_connected(*d.dev)) {
        skip_disconnected(d);
        mark_stale(block);
        return poll_result::not_due;
    }
    if (now_us < block.due_us || !block.unit->may_read(now_us)) return poll_result::not_due;
    const bool probe = block.unit->silent();
    if (probe && !probe_on_its_own(d, now_us)) return poll_result::not_due;
    const attempt done = read_splitting(pass, block, now_us);
    now_us = dravink::mono_now_us();
    if (done == attempt::deferred) return poll_result::deferred;
    if (!probe && !block.unit->silent()) {
        probe_after_read(pass, d, now_us);
        now_us = dravink::mono_now_us();
    }
    return poll_result::read;
}
