// Process-wide flags. Each is written by one thread and read by others;
// relaxed atomics give the plain-word semantics without a data race. A
// writer announces each new value (base/flag_watch.h) to threads that sleep
// until a flag changes.
#pragma once

#include <atomic>

// Stop flag, read by every long-running thread; only the shutdown sequence sets it.
extern std::atomic<int> g_quit;
// 1 after a connect callback, 0 after a disconnect callback (main thread
// writes; the custom message task reads it).
extern std::atomic<int> g_mqtt_connected;
// Set by the poll thread at the end of every poll cycle (the custom message
// task waits for it).
extern std::atomic<int> g_mb_start_polling;
