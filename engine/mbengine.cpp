#include "engine/mbengine.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

#include "codec/entry_log.h"
#include "config/config.h"
#include "engine/mbdevice.h"
#include "engine/mbpoll.h"
#include "engine/mbworker.h"
#include "engine/mbwrite_task.h"
#include "mapping/mapdata.h"

mbengine g_mbengine;

namespace {

constexpr const char *SUMMARY_SEPARATOR = "--------------------\n";

// Back to the state of process start, for the case that the engine runs
// more than once in a process (the engine's own tests do).
void reset_engine(mbengine &eng) {
    eng.device_head = nullptr;
    eng.device_tail = nullptr;
    eng.device_count = 0;
    eng.startup_delay = 0;
    eng.pause_cut = false;
    eng.parallel = false;
    eng.workers.reset();
    eng.plan = poll_plan{};
    eng.entry_device.clear();
}

std::size_t device_index(const mbengine *eng, const mbdevice &dev) {
    std::size_t index = 0;
    for (const mbdevice *d = eng->device_head; d && d != &dev; d = d->next_device) ++index;
    return index < static_cast<std::size_t>(eng->device_count) ? index : 0;
}

void append_device(mbengine &eng, mbdevice &dev) {
    dev.next_device = nullptr;
    dev.connected = 0;
    dev.next_connect_time = 0;
    if (eng.device_tail)
        eng.device_tail->next_device = &dev;
    else
        eng.device_head = &dev;
    eng.device_tail = &dev;
    ++eng.device_count;
}

void build_device_list(mbengine &eng, std::uint32_t response_timeout) {
    for (mapdata_entry *e = mapdata_head; e; e = e->next) {
        e->mbdevice.response_timeout = response_timeout;
        if (!mbdevice_find(eng.device_head, &e->mbdevice)) append_device(eng, e->mbdevice);
    }
    // At least one, so that mbengine_bus always has a lock to give.
    const auto slots = static_cast<std::size_t>(std::max<std::int32_t>(eng.device_count, 1));
    eng.buses = std::make_unique<dravink::bus_lock[]>(slots);
    eng.stats = std::make_unique<mbdevice_stats[]>(slots);
}

void print_summary(const mbengine &eng) {
    std::printf("%s", SUMMARY_SEPARATOR);
    std::printf("modbus devices : %d\n", eng.device_count);
    for (const mbdevice *dev = eng.device_head; dev; dev = dev->next_device) {
        if (dev->is_tcp)
            std::printf("%s:%d, id:%d, timeout:%d\n", dev->ip, static_cast<int>(dev->tcp_port),
                        static_cast<int>(dev->slave_id), static_cast<int>(dev->response_timeout));
        else
            std::printf("%s:%s, id:%d, timeout:%d\n", dev->port_name, mbdevice_framing_name(*dev),
                        static_cast<int>(dev->slave_id), static_cast<int>(dev->response_timeout));
    }
    std::printf("%s", SUMMARY_SEPARATOR);
    std::fflush(stdout);
}

// A request always carries the entry's own unit address; one that does not
// fit the protocol's byte is never sent (it would reach another device).
void log_unsendable_entries() {
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (e->mbdevice.slave_id <= MBDEVICE_MAX_UNIT) continue;
        dravink::entry_log_at(dravink::log_level::warn, *e, dravink::entry_line::device,
                              "unit address above %u, entry skipped", MBDEVICE_MAX_UNIT);
    }
}

void wait_for_end(std::thread &thread) {
    if (thread.joinable()) thread.join();
}

}  // namespace

dravink::bus_lock &mbengine_bus(mbengine *eng, const mbdevice &dev) noexcept {
    return eng->buses[device_index(eng, dev)];
}

mbdevice_stats &mbengine_stats(mbengine *eng, const mbdevice &dev) noexcept {
    return eng->stats[device_index(eng, dev)];
}

poll_devices mbengine_devices(mbengine *eng) noexcept {
    return {eng->device_head, eng->buses.get(), eng->stats.get()};
}

int mb_pthread_add(void (*fn)(mbengine *), std::thread *handle) noexcept {
    try {
        *handle = std::thread(fn, &g_mbengine);
        return 0;
    } catch (const std::system_error &) {
        std::printf("%s: error pthread_create\n", "mb_pthread_add");
        std::fflush(stdout);
        return -1;
    }
}

dravink::write_queue *mbengine_write_queue(mbengine *eng, std::int32_t id) noexcept {
    if (!eng->parallel) return &eng->queue;
    if (id < 0 || static_cast<std::size_t>(id) >= eng->entry_device.size()) return nullptr;
    const int device = eng->entry_device[static_cast<std::size_t>(id)];
    return device < 0 ? nullptr : &eng->workers[static_cast<std::size_t>(device)].queue;
}

namespace {

// The device of every entry, by id, for the write path's routing.
void map_entry_devices(mbengine &eng) {
    eng.entry_device.assign(static_cast<std::size_t>(std::max(mapdata_count, 0)), -1);
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (e->id < 0 || static_cast<std::size_t>(e->id) >= eng.entry_device.size()) continue;
        const mbdevice *dev = mbdevice_find(eng.device_head, &e->mbdevice);
        if (dev)
            eng.entry_device[static_cast<std::size_t>(e->id)] =
                static_cast<int>(device_index(&eng, *dev));
    }
}

void start_workers(mbengine &eng, std::int64_t max_age_us) {
    poll_plan_build(mbengine_devices(&eng), eng.merge, eng.plan);
    map_entry_devices(eng);
    // At least one: the caller starts workers only for devices.
    const auto count = static_cast<std::size_t>(std::max<std::int32_t>(eng.device_count, 1));
    eng.workers = std::make_unique<mbworker[]>(count);
    eng.first_cycles_left.store(eng.device_count, std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        mbworker &w = eng.workers[i];
        w.device = &eng.plan.devices[i];
        w.queue.set_limits(g_cfg.mb_write_queue_max, max_age_us);
        w.pass.group_lock = &eng.group_lock;
        w.pass.order = &w.device->order;
        w.pass.deferred.reserve(2 * w.device->entries.size());
        try {
            w.thread = std::thread(mbworker_task, &eng, &w);
        } catch (const std::system_error &) {
            std::printf("%s: error pthread_create\n", "mb_pthread_add");
            std::fflush(stdout);
            eng.first_cycles_left.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

// A queued write that is not made is said, one line each.
void drop_queued(dravink::write_queue &queue) {
    while (const std::unique_ptr<mbwrite_req> req = queue.pop()) mbwrite_log_dropped(*req);
}

}  // namespace

void mbengine_start(int response_timeout_ms, int startup_delay_s) {
    mbengine &eng = g_mbengine;
    reset_engine(eng);
    eng.startup_delay = startup_delay_s;
    build_device_list(eng, static_cast<std::uint32_t>(response_timeout_ms));
    if (!mapdata_is_empty()) print_summary(eng);
    log_unsendable_entries();
    const std::int64_t max_age_us = static_cast<std::int64_t>(g_cfg.mb_write_max_age) * 1000;
    eng.queue.set_limits(g_cfg.mb_write_queue_max, max_age_us);
    eng.merge = {g_cfg.mb_merge_gap, g_cfg.mb_merge_max};
    // Without devices there is nothing a worker could do: the one poll
    // thread runs its empty cycles instead.
    eng.parallel = g_cfg.mb_parallel != 0 && eng.device_count > 0;
    eng.group.next_check_us.store(0, std::memory_order_relaxed);
    if (eng.parallel) {
        start_workers(eng, max_age_us);
        return;
    }
    eng.first_cycles_left.store(1, std::memory_order_relaxed);
    mb_pthread_add(mbtcp_task, &eng.poll_thread);
    mb_pthread_add(mbtcp_write_task, &eng.write_thread);
}

void mbengine_stop() {
    mbengine &eng = g_mbengine;
    // The write thread and the workers see the stop flag the caller has set.
    eng.queue.wake_all();
    mbengine_wake_poll(&eng);
    const auto workers = eng.parallel ? static_cast<std::size_t>(eng.device_count) : 0;
    for (std::size_t i = 0; i < workers; ++i) eng.workers[i].queue.wake_all();
    wait_for_end(eng.poll_thread);
    wait_for_end(eng.write_thread);
    for (std::size_t i = 0; i < workers; ++i) wait_for_end(eng.workers[i].thread);
    drop_queued(eng.queue);
    std::int32_t left = eng.queue.clear();
    for (std::size_t i = 0; i < workers; ++i) {
        drop_queued(eng.workers[i].queue);
        left += eng.workers[i].queue.clear();
    }
    // The write thread says so as it ends; the workers did its work.
    if (eng.parallel) std::printf("modbus w free\n");
    std::printf("modbus destroy (q=%d)\n", left);
    std::fflush(stdout);
}
