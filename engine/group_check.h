// Group messages: entries with a group number are not published one by one;
// the poll thread marks them pending, and this check sends, for each group
// number and topic, one JSON array of the pending entries' objects, each
// entry at most once per its group_interval seconds.
//
// Poll thread only, once per cycle while the publishing hook is installed,
// with no engine lock held. Works at most once per second.
#pragma once

#include <cstdint>

void group_msg_check() noexcept;

// Lets the next group_msg_check run at once. Called when the poll thread
// starts.
void group_msg_reset() noexcept;

// Monotonic time (us) from which the next group_msg_check does its work.
std::int64_t group_msg_next_us() noexcept;
