// The publishing hook of the poll thread. The engine knows nothing of how an
// entry is published: the lifecycle installs the single-entry JSON publisher
// here at start (or nothing, when custom messages do all publishing).
#pragma once

#include <atomic>

struct mapdata_entry;

// Called by the poll thread, with no engine lock held, for an ungrouped
// entry whose value is to be published; its raw data and poll time are
// current. Null: nothing is published and the group check does not run.
using mb_recv_extension_fn = void (*)(mapdata_entry *entry);
extern std::atomic<mb_recv_extension_fn> mb_recv_extension;
