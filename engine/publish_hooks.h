// The publishing hooks of the poll thread. The engine knows nothing of how an
// entry is published: at start the lifecycle installs the single-entry JSON
// publisher and the group message publisher here (and clears the first when
// custom messages do all publishing).
#pragma once

#include <atomic>

struct mapdata_entry;

// Called by the poll thread, with no engine lock held, for an ungrouped
// entry whose value is to be published; its raw data and poll time are
// current. Null: nothing is published and the group check does not run.
using mb_recv_extension_fn = void (*)(mapdata_entry *entry);
extern std::atomic<mb_recv_extension_fn> mb_recv_extension;

// Publishes one group message (engine/group_check.h): members[0 .. count)
// share group number and topic and are in table order; count is at least 1.
// Called by the poll thread, with no engine lock held, only while
// mb_recv_extension is installed. Null: the group is not published.
using mb_group_send_fn = void (*)(mapdata_entry *const *members, int count) noexcept;
extern std::atomic<mb_group_send_fn> mb_group_send;
