// Group messages: entries with a group number are not published one by one.
// The poll thread marks them pending, and this check collects, for each group
// number and topic, the pending entries whose group interval has run out and
// hands them to the group hook (engine/publish_hooks.h), which publishes them
// as one message; each entry goes out at most once per its group_interval
// seconds.
//
// Poll thread only, once per cycle while the publishing hook is installed,
// with no engine lock held. Works at most once per second.
#pragma once

#include <array>
#include <cstdint>

#include "mapping/mapdata.h"

struct mbengine;

// The check's state, inside the engine record.
struct group_state {
    // Monotonic time (us) from which the next check does its work; 0 (set
    // when the poll thread starts) lets the first one run at once.
    std::int64_t next_check_us = 0;
    // The entries of the message being collected, in table order.
    std::array<mapdata_entry *, MAPDATA_MAX_ENTRIES> members;
};

void group_msg_check(mbengine *eng) noexcept;
