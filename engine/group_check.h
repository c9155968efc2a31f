// Group messages: entries with a group number are not published one by one.
// The poll thread marks them pending, and this check collects, for each group
// number and topic, the pending entries whose group interval has run out and
// hands them to the group hook (engine/publish_hooks.h), which publishes them
// as one message; each entry goes out at most once per its group_interval
// seconds.
//
// Called once per cycle while the publishing hook is installed, by the poll
// thread or, with a worker per device, by each worker whose device has
// grouped entries; it takes the engine's group lock, under which the
// pollers also store grouped entries, so one thread at a time does the
// work. Works at most once per second.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "mapping/mapdata.h"

struct mbengine;

// The check's state, inside the engine record.
struct group_state {
    // Monotonic time (us) from which the next check does its work; 0 (set
    // when polling starts) lets the first one run at once. Written under the
    // group lock, read by the pollers for their pauses.
    std::atomic<std::int64_t> next_check_us{0};
    // The entries of the message being collected, in table order (under
    // the group lock).
    std::array<mapdata_entry *, MAPDATA_MAX_ENTRIES> members;
};

void group_msg_check(mbengine *eng) noexcept;
