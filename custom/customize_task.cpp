#include "custom/customize_task.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "base/flag_task.h"
#include "base/flag_watch.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "config/config.h"
#include "custom/customize_schedule.h"
#include "custom/customize_send.h"

namespace {

// The pause between passes: never shorter, so a template whose send takes
// longer than its interval does not keep the task busy; never longer, as a
// safety net should a flag change go unannounced.
constexpr std::int64_t MIN_PAUSE_US = 1000;
constexpr std::int64_t MAX_PAUSE_US = 1000000;

dravink::flag_task task;

bool stopping() {
    return task.stop_requested() || g_quit.load(std::memory_order_relaxed) != 0;
}

// One pass; returns how long to sleep afterwards.
std::int64_t run_pass(const cfg_info &cfg, customize_schedule &schedule) {
    if (!g_mb_start_polling.load(std::memory_order_relaxed)) return MAX_PAUSE_US;
    const int connected = g_mqtt_connected.load(std::memory_order_relaxed);
    schedule.pass(cfg.cust_msg, connected, dravink::mono_now_us, [&cfg](int i) {
        if (stopping()) return;
        const cust_msg_cfg &m = cfg.cust_msg[i];
        customize_msg_send(cfg_cstr(m.topic), cfg_cstr(m.content));
    });
    const std::int64_t due = schedule.next_due_us(cfg.cust_msg);
    if (due < 0) return MAX_PAUSE_US;
    return std::clamp(due - dravink::mono_now_us(), MIN_PAUSE_US, MAX_PAUSE_US);
}

}  // namespace

void customize_msg_task(const cfg_info *cfg) noexcept {
    if (!cfg) return;
    // A name that top -H and /proc show.
    pthread_setname_np(pthread_self(), "dravink-custom");
    DLOG_WARN("[mqtt cust] %s : startup", "customize_msg_task");
    customize_schedule schedule;
    while (!stopping()) {
        // Taken before the flags are read: a change during the pass ends the
        // sleep after it at once.
        const std::uint64_t seen = dravink::flag_changes();
        const std::int64_t pause_us = run_pass(*cfg, schedule);
        if (stopping()) break;
        dravink::flag_wait(seen, pause_us);
    }
}

void start_customize_msg_task(const cfg_info *cfg) noexcept {
    // A thread that cannot be made is not reported: the daemon goes on
    // without custom messages.
    if (cfg) task.start(customize_msg_task, cfg);
}

void stop_customize_msg_task() noexcept {
    task.stop();
}
