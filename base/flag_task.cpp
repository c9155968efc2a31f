/*
 * Stops a task by storing the flag before the announcement that wakes it.
 */
#include "base/flag_task.h"

#include "base/flag_watch.h"

namespace dravink {

void flag_task::stop() noexcept {
    if (!running()) return;
    stop_.store(true, std::memory_order_relaxed);
    flag_changed();
    thread_->join();
}

}  // namespace dravink
