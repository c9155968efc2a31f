/*
 * Walks the mapping table once, hands its entries to their devices, and turns each device's share
 * into blocks that point to their device and unit. A block names its members as an index range
 * into the device's entries, so these must keep their places once blocks exist. The blocks of all
 * devices are then merged into one list by table position. Later, a block's due time is recomputed
 * from its members, and a block can be cut in two without moving the others.
 */
#include "engine/poll_plan.h"

#include <algorithm>

#include "engine/bus_lock.h"
#include "engine/change_rule.h"
#include "engine/device_stats.h"
#include "engine/mbdevice.h"

namespace {

bool readable(const mapdata_entry &e) {
    return e.fc >= 1 && e.fc <= 4 && e.mbdevice.slave_id <= MBDEVICE_MAX_UNIT;
}

// Blocks of the same unit get the same watch, so a silence noticed through one holds for them all.
// The pointer stays valid only while units grows within its reserved capacity.
dravink::unit_watch *unit_of(poll_device &d, std::uint32_t unit) {
    for (dravink::unit_watch &u : d.units)
        if (u.unit() == unit) return &u;
    d.units.emplace_back(unit);
    return &d.units.back();
}

void plan_device(poll_device &d, const std::vector<mapdata_entry *> &entries,
                 const std::vector<int> &positions, const dravink::merge_limits &limits) {
    const std::vector<dravink::read_block> plan = dravink::plan_reads(entries, limits);
    // Neither blocks nor units can outnumber the entries, so this capacity keeps block.unit and
    // the pointers in order valid, also through later splits.
    d.entries.reserve(entries.size());
    d.blocks.reserve(entries.size());
    d.units.reserve(entries.size());
    d.order.reserve(entries.size());
    for (const dravink::read_block &b : plan) {
        poll_block block{};
        block.device = &d;
        block.fc = entries[static_cast<std::size_t>(b.members.front())]->fc;
        block.first = positions[static_cast<std::size_t>(b.members.front())];
        block.begin = static_cast<int>(d.entries.size());
        for (const int m : b.members) {
            mapdata_entry *e = entries[static_cast<std::size_t>(m)];
            const int position = positions[static_cast<std::size_t>(m)];
            d.entries.push_back({e, position, dravink::entry_read_span(*e), 0});
            // Members come in address order, so the front one need not stand earliest in the
            // table: positions 7, 3, 5 give first 3.
            block.first = std::min(block.first, position);
            if (e->group != 0) d.has_groups = true;
        }
        block.end = static_cast<int>(d.entries.size());
        block.unit =
            unit_of(d, entries[static_cast<std::size_t>(b.members.front())]->mbdevice.slave_id);
        d.blocks.push_back(block);
        d.order.push_back(&d.blocks.back());
    }
}

}  // namespace

void poll_plan_build(const poll_devices &list, const dravink::merge_limits &limits,
                     poll_plan &plan) {
    plan.devices.clear();
    plan.order.clear();
    plan.has_groups = false;
    std::vector<mbdevice *> devices;
    for (mbdevice *dev = list.head; dev; dev = dev->next_device) devices.push_back(dev);
    // Reserved first: the blocks point to their device.
    plan.devices.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        plan.devices.push_back({});
        poll_device &d = plan.devices.back();
        d.dev = devices[i];
        d.bus = &list.buses[i];
        d.stats = &list.stats[i];
        d.first_id = -1;
    }
    // Each device's readable entries, in table order.
    std::vector<std::vector<mapdata_entry *>> entries(devices.size());
    std::vector<std::vector<int>> positions(devices.size());
    int position = 0;
    // Entries skipped below are counted too, so position is the place in the whole table.
    for (mapdata_entry *e = mapdata_head; e; e = e->next, ++position) {
        change_rule_prepare(*e);
        if (e->group != 0) plan.has_groups = true;
        const mbdevice *dev = mbdevice_find(list.head, &e->mbdevice);
        const auto at = std::find(devices.begin(), devices.end(), dev);
        if (at == devices.end()) continue;
        const auto i = static_cast<std::size_t>(at - devices.begin());
        poll_device &d = plan.devices[i];
        // Set before the readable test, so an entry that is not polled can supply the id; a device
        // without entries keeps -1.
        if (d.first_id < 0) d.first_id = e->id;
        if (!readable(*e)) continue;
        entries[i].push_back(e);
        positions[i].push_back(position);
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        plan_device(plan.devices[i], entries[i], positions[i], limits);
        for (poll_block *b : plan.devices[i].order) plan.order.push_back(b);
    }
    // Interleaves the devices: blocks with first 0 and 4 of one and 2 of another run as 0, 2, 4.
    std::stable_sort(plan.order.begin(), plan.order.end(),
                     [](const poll_block *a, const poll_block *b) { return a->first < b->first; });
}

// The block must have a member, as the entry at begin is read unconditionally.
void poll_block_update_due(poll_block &block) noexcept {
    const std::vector<poll_entry> &entries = block.device->entries;
    std::int64_t due = entries[static_cast<std::size_t>(block.begin)].due_us;
    for (int i = block.begin + 1; i < block.end; ++i)
        due = std::min(due, entries[static_cast<std::size_t>(i)].due_us);
    block.due_us = due;
}

poll_block &poll_plan_split(poll_block &block, std::vector<poll_block *> &order) {
    poll_device &d = *block.device;
    std::vector<dravink::read_span> spans;
    for (int i = block.begin; i < block.end; ++i)
        spans.push_back(d.entries[static_cast<std::size_t>(i)].span);
    // The split point counts from the block's start: members [4, 8) with a split point of 2 become
    // [4, 6) and [6, 8). Both halves need a member for the steps below.
    const int cut = block.begin + static_cast<int>(dravink::split_point(spans));
    // Room for one block per entry was reserved: no block moves.
    d.blocks.push_back(block);
    poll_block &second = d.blocks.back();
    // Shortened only after the copy, which thereby keeps the old end.
    block.end = cut;
    second.begin = cut;
    const auto first_of = [&](const poll_block &b) {
        int first = d.entries[static_cast<std::size_t>(b.begin)].position;
        for (int i = b.begin; i < b.end; ++i)
            first = std::min(first, d.entries[static_cast<std::size_t>(i)].position);
        return first;
    };
    block.first = first_of(block);
    second.first = first_of(second);
    poll_block_update_due(block);
    poll_block_update_due(second);
    // The list is not sorted again, and a block not found in it puts the second half last. The
    // insertion can invalidate iterators into order.
    const auto at = std::find(order.begin(), order.end(), &block);
    order.insert(at == order.end() ? at : at + 1, &second);
    return second;
}
