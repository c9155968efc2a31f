// The bus lock: held around every use of a Modbus context, so that one Modbus
// transaction runs at a time in the whole process. Two kinds of users share
// it, the poll thread and the write thread, and they take turns: while both
// wait, the side that did not have the bus last gets it. So a waiting write
// goes before the next read, and a backlog of writes lets one read through
// after each write; a slow device's writes cannot starve the reads of the
// others. (A plain mutex does not hand itself over: the write thread, which
// takes it again right after each write, would keep it for the whole backlog.)
//
// Used through its two sides, each a lockable for std::lock_guard:
//   std::lock_guard bus(eng->bus_lock.poll);   // the poll thread
//   std::lock_guard bus(eng->bus_lock.write);  // the write thread
// Any number of threads may use either side. Never held together with
// another engine lock.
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
    void release() noexcept;

    std::mutex lock_;
    std::condition_variable turn_;
    bool held_ = false;        // under lock_
    int waiting_[2] = {0, 0};  // by user, under lock_
    user last_ = user::poll;   // the side that had the bus last, under lock_
};

}  // namespace dravink
