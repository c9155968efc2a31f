// Process-wide flags. Each is written by one thread and read by others;
// relaxed atomics give the plain-word semantics without a data race.
#pragma once

#include <atomic>

struct mapdata_entry;

// Stop flag, read by every long-running thread; only the shutdown sequence sets it.
extern std::atomic<int> g_quit;
// 1 after a connect callback, 0 after a disconnect callback (main thread writes).
extern std::atomic<int> g_mqtt_connected;
// Set by the poll thread once its start-up delay is over.
extern std::atomic<int> g_mb_start_polling;

// The publishing hook: called by the poll thread for an entry whose value is
// to be published; null when custom messages do all publishing.
using mb_recv_extension_fn = void (*)(mapdata_entry *entry);
extern std::atomic<mb_recv_extension_fn> mb_recv_extension;
