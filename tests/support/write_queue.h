// The engine's write queue seen from tests that never start the engine's
// threads, so requests stay where they were put. Each call takes the queue's
// lock; header-only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/mbengine.h"
#include "engine/mbwrite_queue.h"

namespace dravink::test {

// The oldest queued request, or null.
inline std::unique_ptr<mbwrite_req> pop_request() {
    return g_mbengine.queue.pop();
}

inline std::int32_t queued() {
    return g_mbengine.queue.count();
}

inline void clear_queue() {
    g_mbengine.queue.clear();
}

}  // namespace dravink::test
