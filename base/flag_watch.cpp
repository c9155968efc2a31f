#include "base/flag_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dravink {

namespace {

std::mutex change_lock;
std::condition_variable change_wake;
std::uint64_t changes = 0;  // under change_lock

}  // namespace

std::uint64_t flag_changes() noexcept {
    std::lock_guard lock(change_lock);
    return changes;
}

void flag_changed() noexcept {
    {
        std::lock_guard lock(change_lock);
        ++changes;
    }
    change_wake.notify_all();
}

void flag_wait(std::uint64_t seen, std::int64_t timeout_us) noexcept {
    if (timeout_us <= 0) return;
    std::unique_lock lock(change_lock);
    change_wake.wait_for(lock, std::chrono::microseconds(timeout_us),
                         [seen] { return changes != seen; });
}

}  // namespace dravink
