// The poll thread: connects the devices, reads every due request of the read
// plan (engine/block_read.h) at its entries' own intervals, hands entries to
// the publishing hook (or marks grouped ones for the group check) and, at
// the end, closes and frees the devices. With a worker per device
// (engine/mbworker.h) each worker does the same for its own device, with
// the steps this file shares.
//
// Started by mbengine_start through mb_pthread_add; runs until it finds
// g_quit set at the end of a cycle. The hook and the group check run on this
// thread with no bus lock held.
//
// Between two cycles the thread pauses 1 ms, or longer when nothing can be
// due sooner: until the next request is due, a silent unit is to be asked
// again, a device's pause ends, the next connection attempt or the next
// group check, at most one second. A cycle in which nothing is due does
// nothing the entries could see, so only the idle cycles are left out.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/block_read.h"
#include "engine/poll_plan.h"

struct mbengine;

// The one poll thread's working state, inside the engine record; written by
// that thread only, from its start on.
struct mbpoll_state {
    poll_plan plan;
    poll_pass pass;
};

void mbtcp_task(mbengine *eng);

// Ends the poll thread's current pause, so that its next cycle (and with it
// a reconnection) starts at once. Any thread.
void mbengine_wake_poll(mbengine *eng) noexcept;

// Shared with the workers.
inline constexpr std::int64_t MBPOLL_NEVER = std::numeric_limits<std::int64_t>::max();
// When the device can next have work: a request falls due while it is
// connected, or it may be connected again.
std::int64_t mbpoll_device_next_us(const poll_device &d) noexcept;
// The pause before the next cycle, from the earliest time there is work:
// at least 1 ms, at most 1 s.
std::int64_t mbpoll_pause_us(std::int64_t wake_us) noexcept;
// The start-up delay as configured, or its default when it is outside its
// range (the row of mb_startup_delay, config/config_keys.h).
int mbpoll_startup_delay_s(int configured) noexcept;
// The end of a device's first cycle; the last one to end sets
// g_mb_start_polling, which the custom message task waits for.
void mbpoll_first_cycle_done(mbengine *eng) noexcept;
