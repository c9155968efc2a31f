#include "engine/mbpoll.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/mono_clock.h"
#include "config/config_keys.h"
#include "engine/group_check.h"
#include "engine/mbdevice.h"
#include "engine/mbengine.h"
#include "engine/publish_hooks.h"
#include "mapping/mapdata.h"

namespace {

constexpr std::int64_t MIN_PAUSE_US = 1000;
constexpr std::int64_t MAX_PAUSE_US = 1000000;

// When the next cycle can have something to do: a request of a connected
// device falls due, a device may be connected again, a device's pause ends,
// or the group check is to run.
std::int64_t next_work_us(mbengine *eng, bool group_check) {
    mbpoll_state &poll = eng->poll;
    std::int64_t wake = poll.pass.ready_us;
    for (const poll_device &d : poll.plan.devices) wake = std::min(wake, mbpoll_device_next_us(d));
    if (group_check)
        wake = std::min(wake, eng->group.next_check_us.load(std::memory_order_relaxed));
    return wake;
}

// The pause between cycles: at least 1 ms, then until there is work, cut
// short by mbengine_wake_poll and by the stop.
void pause_until(mbengine *eng, std::int64_t wake_us) {
    std::unique_lock lock(eng->pause_lock);
    eng->pause_wake.wait_for(lock, std::chrono::microseconds(mbpoll_pause_us(wake_us)), [eng] {
        return eng->pause_cut || g_quit.load(std::memory_order_relaxed);
    });
    eng->pause_cut = false;
}

// The poll thread's steps for every device, in list order.
template <class F>
void for_each_device(mbengine *eng, F step) {
    for (poll_device &d : eng->poll.plan.devices) step(d);
}

void poll_cycle(mbengine *eng) {
    for_each_device(eng, [](poll_device &d) { mbdevice_connect(*d.dev, *d.bus, *d.stats); });
    std::int64_t now = dravink::mono_now_us();
    // A stop does not wait for the rest of the cycle.
    bool stop = false;
    poll_pass_run(eng->poll.pass, now, stop,
                  [&] { stop = g_quit.load(std::memory_order_relaxed) != 0; });
    const bool hooked = mb_recv_extension.load(std::memory_order_relaxed) != nullptr;
    if (hooked) group_msg_check(eng);
    mbpoll_first_cycle_done(eng);
    pause_until(eng, next_work_us(eng, hooked && eng->poll.plan.has_groups));
}

// The start-up delay, cut short by the stop (mbengine_stop wakes the pause).
void wait_startup_delay(mbengine *eng) {
    std::unique_lock lock(eng->pause_lock);
    eng->pause_wake.wait_for(lock, std::chrono::seconds(mbpoll_startup_delay_s(eng->startup_delay)),
                             [] { return g_quit.load(std::memory_order_relaxed) != 0; });
    eng->pause_cut = false;
}

}  // namespace

std::int64_t mbpoll_device_next_us(const poll_device &d) noexcept {
    const mbdevice &dev = *d.dev;
    if (!mbdevice_connected(dev)) return dev.ctx ? dev.next_connect_time * 1000000 : MBPOLL_NEVER;
    const std::int64_t regular = poll_device_regular_due_us(d);
    std::int64_t wake = regular;
    for (const poll_block &b : d.blocks)
        if (b.unit->silent()) wake = std::min(wake, poll_block_next_us(b, regular));
    return wake;
}

std::int64_t mbpoll_pause_us(std::int64_t wake_us) noexcept {
    if (wake_us == MBPOLL_NEVER) return MAX_PAUSE_US;
    return std::clamp(wake_us - dravink::mono_now_us(), MIN_PAUSE_US, MAX_PAUSE_US);
}

int mbpoll_startup_delay_s(int configured) noexcept {
    return dravink::cfg_key_use(dravink::cfg_keys[dravink::CFG_KEY_MB_STARTUP_DELAY], configured);
}

void mbpoll_first_cycle_done(mbengine *eng) noexcept {
    // Only the first cycle of each polling thread counts.
    if (eng->first_cycles_left.load(std::memory_order_relaxed) <= 0) return;
    if (eng->first_cycles_left.fetch_sub(1, std::memory_order_relaxed) != 1) return;
    if (g_mb_start_polling.exchange(1, std::memory_order_relaxed) == 0) dravink::flag_changed();
}

void mbengine_wake_poll(mbengine *eng) noexcept {
    {
        std::lock_guard lock(eng->pause_lock);
        eng->pause_cut = true;
    }
    eng->pause_wake.notify_one();
}

void mbtcp_task(mbengine *eng) {
    mbpoll_state &poll = eng->poll;
    poll_plan_build(mbengine_devices(eng), eng->merge, poll.plan);
    for_each_device(eng, [](poll_device &d) { mbdevice_create(*d.dev, *d.bus); });
    poll.pass.group_lock = &eng->group_lock;
    poll.pass.order = &poll.plan.order;
    // Every block may be put off once; splits add at most one per entry.
    poll.pass.deferred.reserve(2 * static_cast<std::size_t>(std::max(mapdata_count, 0)));
    eng->group.next_check_us.store(0, std::memory_order_relaxed);
    wait_startup_delay(eng);
    while (!g_quit.load(std::memory_order_relaxed)) poll_cycle(eng);
    for_each_device(eng, [](poll_device &d) { mbdevice_disconnect(*d.dev, *d.bus); });
    for_each_device(eng, [](poll_device &d) { mbdevice_destroy(*d.dev, *d.bus); });
}
