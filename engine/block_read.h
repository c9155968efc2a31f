// One request of the read plan: the due entries of a block read with one
// Modbus request, each entry then stored, logged, published and scheduled
// exactly as its own read would have been.
//
// Rules of a block whose entries have different poll intervals: the block
// is read when one of its entries is due, the request covers the due
// entries only (from the first to the last in address order; registers of
// members in between are read and not stored), and each entry is stored and
// published at its own interval. No entry is thus published more often than
// its interval, and one that falls due while its block is being read is read
// with the block's next request.
//
// Failures: a Modbus exception is each due entry's own; exception 2 or 3 to
// a request of several entries (a gap the device refuses, a size it caps)
// splits the block for good, with one line, and both halves are read at once.
// A time-out makes the unit silent (engine/unit_watch.h): its entries wait
// while the other units of the connection or line are read, and the link is
// dropped only when no unit of the device answers any more. Any other failure
// drops the link, as a failed read always did.
//
// Called by the thread that polls the block's device. The device's bus lock
// is held around the request only; a grouped entry is stored under the
// engine's group lock (engine/mbengine.h), which nothing else is taken under.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/poll_plan.h"
#include "mapping/mapdata.h"

// The buffers of one polling thread: 2000 coil bytes or 1000 registers each.
struct poll_buffers {
    // What one request returned, cleared before it.
    std::uint16_t request[MAPDATA_RAW_ARRAY_SIZE / 2];
    // One entry's part of a merged request, as its own read gives it.
    std::uint16_t entry[MAPDATA_RAW_ARRAY_SIZE / 2];
};

// What a polling thread walks: its blocks in order, with its buffers.
struct poll_pass {
    // The engine's group lock (engine/mbengine.h), under which grouped
    // entries are stored.
    std::mutex *group_lock;
    std::vector<poll_block *> *order;
    poll_buffers buffers;
    // The earliest time (monotonic µs) a device that asked for a pause may
    // be asked again; found during a pass, for the pause after it.
    std::int64_t ready_us;
};

enum class poll_result {
    not_due,  // nothing to do now (or the device is not connected)
    busy,     // due, but the device's bus was in use by a write: try again soon
    read,     // tried: a request went out (or the device asked for its pause)
};

// Reads the block when one of its entries is due at now_us, its unit may be
// asked and its device is connected and out of its pause; otherwise leaves
// it. now_us is taken anew after a request. A device that is not connected
// has a descriptor still open closed here, with its "(%d) error condition"
// line.
//
// The probe of a silent unit goes on its own only when no read of an
// answering unit of the device falls due within a time-out; otherwise it
// goes right after the next such read (which this call makes), so that it
// delays the regular reads as little as it can.
poll_result poll_block_once(poll_pass &pass, poll_block &block, std::int64_t &now_us);

// The earliest due time of the device's blocks whose unit answers.
std::int64_t poll_device_regular_due_us(const poll_device &d) noexcept;

// When the block can next be read: its earliest due time, or for a silent
// unit its next probe (the largest int64 when the probe waits for a regular
// read, whose own time wakes the poller). regular_due_us: the device's, as
// poll_device_regular_due_us gives it.
std::int64_t poll_block_next_us(const poll_block &block, std::int64_t regular_due_us) noexcept;
