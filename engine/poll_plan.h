// What the engine polls: for every device its readable entries, grouped
// into the requests of the read plan (mapping/read_plan.h), each entry with
// the time it is next due, and the units of the device with their silence
// watch (engine/unit_watch.h).
//
// Built by the poll thread (or, with a worker per device, by the engine's
// start) before the first cycle. Afterwards a device's part is read and
// written only by the thread that polls the device; a request the device
// refuses is split there (poll_plan_split). Entries, devices, bus locks and
// counters are borrowed from the engine and the mapping table.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/unit_watch.h"
#include "mapping/mapdata.h"
#include "mapping/read_plan.h"

struct mbdevice_stats;
namespace dravink {
class bus_lock;
}

// One readable entry of a device.
struct poll_entry {
    mapdata_entry *entry;
    int position;             // in the table, from 0: orders requests and publishing
    dravink::read_span span;  // the items its own read covers
    std::int64_t due_us;      // monotonic; 0: due at once
};

struct poll_device;

// One request of the plan: members [begin, end) of the device's entries, in
// address order, all of one unit and function code.
struct poll_block {
    poll_device *device;
    dravink::unit_watch *unit;
    std::uint32_t fc;
    int first;  // the smallest table position of its members
    int begin;
    int end;
    // The earliest due time of its members (monotonic µs).
    std::int64_t due_us;

    int size() const noexcept { return end - begin; }
};

struct poll_device {
    mbdevice *dev;
    dravink::bus_lock *bus;
    mbdevice_stats *stats;
    std::int32_t first_id;  // id of the device's first entry, the device record
    std::vector<poll_entry> entries;
    // Never reallocated once built (room for one block per entry), so that
    // blocks and units may be pointed to.
    std::vector<poll_block> blocks;
    std::vector<dravink::unit_watch> units;
    // The device's blocks in the order they are read (by first).
    std::vector<poll_block *> order;
    bool has_groups = false;  // some entry of the device is published in group messages
};

struct poll_plan {
    std::vector<poll_device> devices;  // in the engine's device order
    // Every block of every device by first: the one poll thread's order.
    std::vector<poll_block *> order;
    bool has_groups = false;
};

// The devices a plan is built for: the engine's list from head, with one bus
// lock and one record of counters per device in list order.
struct poll_devices {
    mbdevice *head;
    dravink::bus_lock *buses;
    mbdevice_stats *stats;
};

// Builds the plan of every device of the list from the mapping table:
// entries with function code 1 to 4 and a unit that can be sent, grouped by
// the limits. Prepares each entry's change rule.
void poll_plan_build(const poll_devices &devices, const dravink::merge_limits &limits,
                     poll_plan &plan);

// The earliest due time of a block's members, kept in block.due_us.
void poll_block_update_due(poll_block &block) noexcept;

// Cuts a block the device refused in two at the read plan's split point and
// returns the second half, which goes into order right after the first.
// Thread of the block's device.
poll_block &poll_plan_split(poll_block &block, std::vector<poll_block *> &order);
