#include "engine/bus_lock.h"

namespace dravink {

bool bus_lock::my_turn(user who) const noexcept {
    if (held_) return false;
    // The side that had the bus last lets the other one go first when it
    // wants the bus too.
    if (last_ != who) return true;
    if (who == user::poll) return waiting_[static_cast<int>(user::write)] == 0;
    return waiting_[static_cast<int>(user::poll)] == 0 && !poll_claim_;
}

void bus_lock::acquire(user who) {
    const int me = static_cast<int>(who);
    std::unique_lock lock(lock_);
    ++waiting_[me];
    turn_.wait(lock, [&] { return my_turn(who); });
    --waiting_[me];
    held_ = true;
    last_ = who;
    if (who == user::poll) poll_claim_ = false;
}

bool bus_lock::try_acquire(user who) {
    std::lock_guard lock(lock_);
    if (!my_turn(who)) {
        if (who == user::poll) poll_claim_ = true;
        return false;
    }
    held_ = true;
    last_ = who;
    if (who == user::poll) poll_claim_ = false;
    return true;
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
