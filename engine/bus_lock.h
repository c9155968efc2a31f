// The lock of one device's bus (its TCP connection or its serial line): held
// around every use of the device's Modbus context, so that one transaction at
// a time runs on it. Each device has its own (mbengine_bus), so a slow device
// holds up only its own traffic: the poll thread reads the other devices
// while the write thread waits for the slow one's answer.
//
// Two kinds of users share a bus, the poll thread and the write thread, and
// they take turns: while both want it, the side that did not have it last gets
// it. So a waiting write goes before the next read, and a backlog of writes
// lets one read through after each write. (A plain mutex does not hand itself
// over: the write thread, which takes it again right after each write, would
// keep it for the whole backlog.)
//
// Used through its two sides, each a lockable for std::lock_guard:
//   std::lock_guard bus(mbengine_bus(eng, dev).poll);   // the poll thread
//   std::lock_guard bus(mbengine_bus(eng, dev).write);  // the write thread
// The poll thread's reads use poll.try_lock(): when the bus is not to be had
// at once, the read claims the next turn and the poll thread goes on with the
// other devices; the write in progress then finishes, the claim keeps the next
// write back, and the read gets the bus when the poll thread comes back. A
// claim ends when the poll side next takes the bus (a read, or any other use
// of the device: connecting, closing), so it is never left standing.
//
// Any number of threads may use either side. A bus is never held together
// with another engine lock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace dravink {

class bus_lock {
  public:
    enum class user { poll = 0, write = 1 };

    class side {
      public:
        side(bus_lock &bus, user who) noexcept : bus_(bus), who_(who) {}
        side(const side &) = delete;
        side &operator=(const side &) = delete;
        void lock() { bus_.acquire(who_); }
        // Takes the bus when it is this side's turn and free; otherwise, on
        // the poll side, claims the next turn. Never blocks.
        bool try_lock() { return bus_.try_acquire(who_); }
        void unlock() noexcept { bus_.release(); }

      private:
        bus_lock &bus_;
        user who_;
    };

    bus_lock() = default;
    bus_lock(const bus_lock &) = delete;
    bus_lock &operator=(const bus_lock &) = delete;

    side poll{*this, user::poll};
    side write{*this, user::write};

  private:
    void acquire(user who);
    bool try_acquire(user who);
    void release() noexcept;
    // Under lock_: whether who may take the bus now.
    bool my_turn(user who) const noexcept;

    std::mutex lock_;
    std::condition_variable turn_;
    bool held_ = false;        // under lock_
    int waiting_[2] = {0, 0};  // by user, under lock_
    bool poll_claim_ = false;  // a read that could not wait holds the next turn, under lock_
    user last_ = user::poll;   // the side that had the bus last, under lock_
};

}  // namespace dravink
