#include "engine/bus_lock.h"

namespace dravink {

void bus_lock::acquire(user who) {
    const int me = static_cast<int>(who);
    const int other = 1 - me;
    std::unique_lock lock(lock_);
    ++waiting_[me];
    // The side that had the bus last lets the other one, if it waits, go first.
    turn_.wait(lock, [&] { return !held_ && !(waiting_[other] > 0 && last_ == who); });
    --waiting_[me];
    held_ = true;
    last_ = who;
}

void bus_lock::release() noexcept {
    bool someone_waits;
    {
        std::lock_guard lock(lock_);
        held_ = false;
        someone_waits = waiting_[0] + waiting_[1] > 0;
    }
    // After unlocking, so that the woken side does not block on lock_ again.
    if (someone_waits) turn_.notify_all();
}

}  // namespace dravink
