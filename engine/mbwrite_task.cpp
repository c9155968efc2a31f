#include "engine/mbwrite_task.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/flags.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "codec/entry_log.h"
#include "engine/mbdevice.h"
#include "engine/mbengine.h"
#include "engine/mbpoll.h"
#include "engine/mbwrite_plan.h"
#include "mapping/mapdata.h"
#include "modbus/modbus.h"

using dravink::entry_line;
using dravink::entry_log;
using dravink::entry_log_at;
using dravink::log_level;
using dravink::log_packed;

namespace {

// The result of the Modbus request a write made, if it made one.
struct write_result {
    bool sent = false;  // false: nothing to classify
    int rc = 0;
    int err = 0;
};

write_result result_of(int rc) {
    return {true, rc, rc == -1 ? errno : 0};
}

write_result write_array(modbus_ctx *ctx, const mapdata_entry &e, const mbwrite_req &req) {
    const int n = e.data_length * e.count;
    write_result r;
    if (e.fc == 15) {
        r = result_of(modbus_write_coils(ctx, e.address - 1, n, req.array_bytes()));
        entry_log(e, entry_line::device, "data_size=%d bits (write done)", n);
    } else if (e.fc == 16) {
        r = result_of(modbus_write_registers(ctx, e.address - 1, n, req.array_data));
        entry_log(e, entry_line::device, "data_size=%d bytes (write done)", 2 * n);
    }
    if (n == 0) r.sent = false;
    return r;
}

write_result write_single(modbus_ctx *ctx, const mapdata_entry &e, const mbwrite_req &req) {
    const mbwrite_plan p = mbwrite_plan_single(e, req);
    const auto type = static_cast<std::int32_t>(req.type);
    const int address = e.address - 1;
    write_result r;
    switch (p.op) {
        case mbwrite_op::none:
            break;
        case mbwrite_op::incorrect_fc:
            DLOG_WARN("[modbus] %s: (Incorrect FC) id=%d, fc=%d, address=%d, data(string)=%s",
                      mbdevice_label(e.mbdevice), static_cast<int>(e.mbdevice.slave_id),
                      static_cast<int>(e.fc), e.address, p.text);
            break;
        case mbwrite_op::coil:
            r = result_of(modbus_write_coil(ctx, address, p.coil));
            entry_log(e, entry_line::device, "data=0x%x", p.coil);
            break;
        case mbwrite_op::coils:
            r = result_of(modbus_write_coils(ctx, address, 1, &p.coil));
            entry_log(e, entry_line::device, "data=0x%x", p.coil);
            break;
        case mbwrite_op::one_register:
            r = result_of(modbus_write_register(ctx, address, p.regs[0]));
            log_packed(e, entry_line::device, type, p.number);
            break;
        case mbwrite_op::registers:
            if (req.type == DATA_TYPE_STRING) {
                r = result_of(modbus_write_registers(ctx, address, p.quantity, p.regs));
                entry_log(e, entry_line::device, "qty=%d, data(string)=%s", p.quantity, p.text);
                break;
            }
            log_packed(e, entry_line::device, type, p.number);
            r = result_of(modbus_write_registers(ctx, address, p.quantity, p.regs));
            break;
    }
    return r;
}

// A request that waited longer than the configured age is not written: the
// value it carries is no longer what its sender means now.
bool outlived(const mapdata_entry &e, const mbwrite_req &req, std::int64_t max_age_us) {
    if (max_age_us <= 0) return false;
    const std::int64_t waited = dravink::mono_now_us() - req.queued_us;
    if (waited <= max_age_us) return false;
    entry_log_at(log_level::warn, e, entry_line::device,
                 "write dropped after %lld ms in the queue (limit %lld ms)",
                 static_cast<long long>(waited / 1000), static_cast<long long>(max_age_us / 1000));
    return true;
}

// Caller holds the bus lock.
mbwrite_outcome classify(mbengine *eng, mapdata_entry &e, mbdevice &dev, const write_result &r,
                         bool was_connected) {
    if (!r.sent) return {mbwrite_status::not_written, 0, 0};
    mbdevice_stats &stats = mbengine_stats(eng, dev);
    if (r.rc != -1) {
        mbdevice_stats_write(stats, 0);
        return {mbwrite_status::ok, 0, 0};
    }
    // On a closed link the failure says nothing about the device: its
    // latest failure stays the one that closed it.
    if (was_connected)
        mbdevice_stats_write(stats, r.err);
    else
        stats.writes_failed.fetch_add(1, std::memory_order_relaxed);
    if (const std::uint8_t code = mbdevice_exception_code(r.err)) {
        mbdevice_note_exception(e, code, true);
        return {mbwrite_status::exception, r.err, code};
    }
    const char *label = mbdevice_label(e.mbdevice);
    mbdevice_log_mismatch(e, dev, r.err);
    // Kept before the connection goes: the next request forgets it.
    const modbus_mismatch *m = r.err == MB_EBADDATA ? modbus_ctx_mismatch(dev.ctx) : nullptr;
    const mbwrite_outcome mismatch{
        mbwrite_status::mismatch, r.err, 0, m ? m->field : nullptr, m ? m->received : 0,
        m ? m->expected : 0};
    mbdevice_drop_connection(dev);
    // The poll thread reconnects in its next cycle, which starts now.
    mbengine_wake_poll(eng);
    DLOG_ERROR("[modbus] %s: id=%d, connecting error, fc=%d, address=%d", label,
               static_cast<int>(e.mbdevice.slave_id), static_cast<int>(e.fc), e.address);
    DLOG_ERROR("[modbus] %s: re-connecting", label);
    if (!was_connected) return {mbwrite_status::not_connected, r.err, 0};
    // A misapplied write answered as something else is never "ok".
    if (m) return mismatch;
    return {r.err == ETIMEDOUT ? mbwrite_status::timeout : mbwrite_status::transport, r.err, 0};
}

mbwrite_outcome execute(mbengine *eng, const mbwrite_req &req, mapdata_entry *e) {
    const mbwrite_outcome not_written{mbwrite_status::not_written, 0, 0};
    if (!e) return not_written;
    mbdevice *dev = mbdevice_find(eng->device_head, &e->mbdevice);
    if (!dev) return not_written;
    if (e->mbdevice.slave_id > MBDEVICE_MAX_UNIT) {
        // Sent with any other unit address the value would reach another device.
        entry_log_at(log_level::warn, *e, entry_line::device,
                     "unit address above %u, write dropped", MBDEVICE_MAX_UNIT);
        return not_written;
    }
    // Ahead of the poll thread's next read, but never two in a row while a
    // read waits.
    std::lock_guard bus(mbengine_bus(eng, *dev).write);
    // The stop may have begun while this request waited for the bus; the
    // poll thread has then closed the connection before letting the bus go,
    // and the request would fail on it. It is dropped like those still queued.
    if (g_quit.load(std::memory_order_relaxed)) {
        entry_log_at(log_level::warn, *e, entry_line::device, "write dropped at stop");
        return {mbwrite_status::dropped, 0, 0};
    }
    // Measured when the bus is there: the time waited for it counts.
    if (outlived(*e, req, eng->queue.max_age_us())) return {mbwrite_status::dropped, 0, 0};
    // The context is created by the poll thread, possibly while this thread
    // already runs; it is read under the lock it is written under.
    if (!dev->ctx) return {mbwrite_status::not_connected, 0, 0};
    // A device that is not connected is still tried: the request fails at
    // once on the closed context and is logged, rather than kept.
    const bool was_connected = mbdevice_connected(*dev);
    if (modbus_ctx_set_slave(dev->ctx, static_cast<int>(e->mbdevice.slave_id)) != 0)
        return not_written;
    const write_result r =
        e->count > 1 ? write_array(dev->ctx, *e, req) : write_single(dev->ctx, *e, req);
    if (const int early = modbus_ctx_discarded_before(dev->ctx); r.sent && early > 0)
        entry_log_at(log_level::warn, *e, entry_line::device,
                     "%d bytes that came before the request discarded", early);
    return classify(eng, *e, *dev, r, was_connected);
}

}  // namespace

mbwrite_outcome mbwrite_execute(mbengine *eng, const mbwrite_req &req) noexcept {
    mapdata_entry *e = mbwrite_find_entry(req.id);
    const mbwrite_outcome outcome = execute(eng, req, e);
    // After the bus is released: the answer goes out while the next request
    // or read runs.
    mbwrite_answer(req.ack, e, outcome);
    return outcome;
}

void mbtcp_write_task(mbengine *eng) {
    const auto quitting = [] { return g_quit.load(std::memory_order_relaxed) != 0; };
    for (;;) {
        eng->queue.wait(quitting);
        if (quitting()) break;
        while (!quitting()) {
            const std::unique_ptr<mbwrite_req> req = eng->queue.pop();
            if (!req) break;
            mbwrite_execute(eng, *req);
        }
    }
    std::printf("modbus w free\n");
    std::fflush(stdout);
}

void mbwrite_log_dropped(const mbwrite_req &req) noexcept {
    const mapdata_entry *e = mbwrite_find_entry(req.id);
    if (e)
        entry_log_at(log_level::warn, *e, entry_line::device, "write dropped at stop");
    else
        DLOG_WARN("[modbus] entry %d: write dropped at stop", static_cast<int>(req.id));
    mbwrite_answer(req.ack, e, {mbwrite_status::dropped, 0, 0});
}
