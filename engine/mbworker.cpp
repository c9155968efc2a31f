#include "engine/mbworker.h"

#include <chrono>
#include <memory>

#include "base/flags.h"
#include "base/mono_clock.h"
#include "engine/group_check.h"
#include "engine/mbdevice.h"
#include "engine/mbengine.h"
#include "engine/mbpoll.h"
#include "engine/mbwrite_task.h"
#include "engine/publish_hooks.h"

namespace {

bool quitting() {
    return g_quit.load(std::memory_order_relaxed) != 0;
}

// One queued write, if one waits. Returns whether it did one.
bool write_one(mbengine *eng, mbworker &w) {
    if (quitting()) return false;
    const std::unique_ptr<mbwrite_req> req = w.queue.pop();
    if (!req) return false;
    mbwrite_execute(eng, *req);
    return true;
}

// Waits until the monotonic time wake_us (within the pause's bounds) or
// until a write is queued or the stop begins. A write that came is executed,
// and the next cycle follows at once: it reads what fell due, and connects
// the device again when the write lost the link.
void pause_until(mbengine *eng, mbworker &w, std::int64_t wake_us) {
    w.queue.wait_for(std::chrono::microseconds(mbpoll_pause_us(wake_us)), quitting);
    write_one(eng, w);
}

// The start-up delay; writes that come meanwhile are executed (they fail
// at once on the device that is not connected yet, as without workers).
void wait_startup_delay(mbengine *eng, mbworker &w) {
    const std::int64_t end =
        dravink::mono_now_us() + std::int64_t{mbpoll_startup_delay_s(eng->startup_delay)} * 1000000;
    while (!quitting()) {
        const std::int64_t left = end - dravink::mono_now_us();
        if (left <= 0) return;
        w.queue.wait_for(std::chrono::microseconds(left), quitting);
        while (write_one(eng, w)) {
        }
    }
}

void cycle(mbengine *eng, mbworker &w) {
    poll_device &d = *w.device;
    mbdevice_connect(*d.dev, *d.bus, *d.stats);
    poll_pass &pass = w.pass;
    pass.ready_us = MBPOLL_NEVER;
    std::int64_t now = dravink::mono_now_us();
    for (std::size_t i = 0; i < pass.order->size() && !quitting(); ++i) {
        // A waiting write goes before the next read.
        if (poll_block_once(pass, *(*pass.order)[i], now) == poll_result::read && write_one(eng, w))
            now = dravink::mono_now_us();
    }
    const bool hooked = mb_recv_extension.load(std::memory_order_relaxed) != nullptr;
    const bool groups = hooked && d.has_groups;
    if (groups) group_msg_check(eng);
    mbpoll_first_cycle_done(eng);
    std::int64_t wake = std::min(pass.ready_us, mbpoll_device_next_us(d));
    if (groups) wake = std::min(wake, eng->group.next_check_us.load(std::memory_order_relaxed));
    pause_until(eng, w, wake);
}

}  // namespace

void mbworker_task(mbengine *eng, mbworker *w) {
    poll_device &d = *w->device;
    mbdevice_create(*d.dev, *d.bus);
    wait_startup_delay(eng, *w);
    while (!quitting()) cycle(eng, *w);
    mbdevice_disconnect(*d.dev, *d.bus);
    mbdevice_destroy(*d.dev, *d.bus);
}
