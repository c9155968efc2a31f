// The poll thread: connects the devices, reads every due mapping entry at
// its own interval, stores what it read, hands entries to the publishing
// hook (or marks grouped ones for the group check) and, at the end, closes
// and frees the devices.
//
// Started by mbengine_start through mb_pthread_add; runs until it finds
// g_quit set at the end of a cycle. The hook and the group check run on this
// thread with no engine lock held.
//
// Between two cycles the thread pauses 1 ms, or longer when nothing can be
// due sooner: until the next entry is due, the next connection attempt or
// the next group check, at most one second. A cycle in which nothing is due
// does nothing the entries could see, so only the idle cycles are left out.
#pragma once

#include <array>
#include <cstdint>

#include "mapping/mapdata.h"

struct mbengine;
struct mbdevice_stats;
namespace dravink {
class bus_lock;
}

// What the cycle scans: every entry with its device, found once, and when it
// is due. Kept apart from the entries, which are large, so that a cycle in
// which nothing is due touches a few kilobytes instead of the whole table.
struct poll_slot {
    mapdata_entry *entry;
    mbdevice *device;        // null: no device, never read
    dravink::bus_lock *bus;  // the device's
    mbdevice_stats *stats;   // the device's
    std::int64_t due_us;     // monotonic
    bool readable;           // function code 1 to 4 and a unit address that can be sent
};

// The poll thread's own working state, inside the engine record; written by
// that thread only, from its start on.
struct mbpoll_state {
    std::array<poll_slot, MAPDATA_MAX_ENTRIES> slots;
    int slot_count = 0;
    bool has_groups = false;  // some entry is published in group messages
    // The one read buffer: 2000 coil bytes or 1000 registers, cleared before
    // every read.
    std::uint16_t read_buffer[MAPDATA_RAW_ARRAY_SIZE / 2];
};

void mbtcp_task(mbengine *eng);

// Ends the poll thread's current pause, so that its next cycle (and with it
// a reconnection) starts at once. Any thread.
void mbengine_wake_poll(mbengine *eng) noexcept;
