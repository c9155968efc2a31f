/*
 * Threads sleep on a change counter under one mutex, not on the flags themselves. An announcement
 * raises the counter and wakes every waiter, which compares it with the count it took earlier.
 */
#include "base/flag_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dravink {

namespace {

struct watch {
    std::mutex lock;
    std::condition_variable wake;
    std::uint64_t changes = 0;  // under lock
};

// Never destroyed: a thread may still wait here while the process exits.
watch &the_watch() {
    static auto *w = new watch();
    return *w;
}

}  // namespace

std::uint64_t flag_changes() noexcept {
    watch &w = the_watch();
    std::lock_guard lock(w.lock);
    return w.changes;
}

void flag_changed() noexcept {
    watch &w = the_watch();
    {
        std::lock_guard lock(w.lock);
        ++w.changes;
    }
    w.wake.notify_all();
}

void flag_wait(std::uint64_t seen, std::int64_t timeout_us) noexcept {
    if (timeout_us <= 0) return;
    watch &w = the_watch();
    std::unique_lock lock(w.lock);
    // The predicate is tested before sleeping, so an outdated seen returns at once, and a spurious
    // wake-up goes back to sleep.
    w.wake.wait_for(lock, std::chrono::microseconds(timeout_us),
                    [&w, seen] { return w.changes != seen; });
}

}  // namespace dravink
