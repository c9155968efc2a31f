// A background task that sleeps in flag_wait (base/flag_watch.h) between its
// passes and is stopped through the same announcements: the custom message
// task and the status task each keep one.
//
// start and stop are called on the main thread only; stop_requested on the
// task's own thread. The thread object is made on the first start and never
// destroyed, so a process that exits without the orderly stop cannot end in
// std::terminate on a running task.
#pragma once

#include <atomic>
#include <new>
#include <thread>
#include <utility>

namespace dravink {

class flag_task {
  public:
    // Runs body(args...) on a new thread. False when a task already runs or
    // the thread cannot be made.
    template <class Body, class... Args>
    bool start(Body &&body, Args &&...args) noexcept {
        if (running()) return false;
        if (!thread_) thread_ = new (std::nothrow) std::thread();
        if (!thread_) return false;
        stop_.store(false, std::memory_order_relaxed);
        try {
            *thread_ = std::thread(std::forward<Body>(body), std::forward<Args>(args)...);
        } catch (...) {  // std::system_error, or no memory for the thread's state
            return false;
        }
        return true;
    }

    // Asks the task to stop, wakes it from flag_wait and waits for it. Nothing
    // when no task runs.
    void stop() noexcept;

    bool running() const noexcept { return thread_ && thread_->joinable(); }
    bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }

  private:
    std::thread *thread_ = nullptr;  // never deleted, see above
    std::atomic<bool> stop_{false};
};

}  // namespace dravink
