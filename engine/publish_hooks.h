// The publishing hooks of the poll thread. The engine knows nothing of how an
// entry is published: at start the lifecycle installs the single-entry JSON
// publisher and the group message publisher here (and clears the first when
// custom messages do all publishing).
#pragma once

#include <atomic>
#include <cstdint>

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

// The deadband comparison (engine/change_rule.h): whether an entry's
// published value, decoded and scaled from its current read data, has moved
// by at least entry->deadband from the one published from reference (the
// read data then: 8 bytes of raw for a single value, the elements' bytes of
// raw_array for an array, as in mapdata_published). Returns 1 moved (for an
// array: some element), 0 not, -1 when no deadband can apply (a Boolean or
// String value, a value without a decoding rule). Reads only, logs nothing.
// Called by the poll thread with no engine lock held. Null: every change of
// the read data counts, as for an entry without a deadband.
using mb_deadband_fn = int (*)(const mapdata_entry *entry, const std::uint8_t *reference) noexcept;
extern std::atomic<mb_deadband_fn> mb_deadband_check;
