// The publisher hook of the engine benchmarks: it counts every message and
// the poll thread's CPU time inside the daemon's publisher, then publishes
// the entry as the lifecycle's hook does. Installed with
// mb_recv_extension.store(bench::counting_hook); called on the poll thread.
// The counters only grow; a benchmark reads them before and after its
// measured window, from any thread. Header-only like bench/common/cpu_time.h;
// the program links dravink_publish.
#pragma once

#include <atomic>
#include <cstdint>

#include "bench/common/cpu_time.h"
#include "publish/publish_message.h"

namespace bench {

inline std::atomic<std::uint64_t> messages{0};        // entries handed to the publisher
inline std::atomic<std::uint64_t> publish_cpu_ns{0};  // poll thread CPU inside the publisher

// The publisher's own CPU time is what a change around publishing (the
// buffer, status messages) could add to; on a busy machine it varies far
// less than the process's.
inline void counting_hook(mapdata_entry *e) {
    messages.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t t0 = thread_cpu_ns();
    publish_entry_message(e);
    publish_cpu_ns.fetch_add(thread_cpu_ns() - t0, std::memory_order_relaxed);
}

}  // namespace bench
