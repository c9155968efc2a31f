// The direct-method job queue: requests matched on the MQTT thread wait here
// for the worker thread, first in, first out.
//
// A job owns copies of the request's topic and payload, so the MQTT
// library's message may go as soon as the job is queued. The queue has a
// bound (jobs and bytes of topic and payload together), so that a flood of
// requests behind a slow script cannot take the router's memory: a job
// beyond it is refused, like one for which memory ran out.
//
// Any thread; one mutex guards the jobs and the stop mark, and the worker
// waits on the condition with a predicate, so a job queued while it was busy
// or between its last look and its wait is never missed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct cfg_info;

namespace dravink {

struct direct_method_job {
    std::uint32_t slot;   // 0..9
    const cfg_info *cfg;  // borrowed
    std::string topic;
    std::string payload;
    // The payload could never be a script's argument (command_line.h): it was
    // not copied, no script runs, and the slot's fail text answers.
    bool too_long = false;
};

// What became of a job offered to the queue.
enum class push_result {
    queued,
    full,       // the queue is at its bound: the job is refused
    stopped,    // the worker is being stopped
    no_memory,  // the copies could not be made
};

class direct_method_queue {
  public:
    static constexpr std::size_t MAX_JOBS = 1000;
    static constexpr std::size_t MAX_BYTES = 16u << 20;

    direct_method_queue() = default;
    direct_method_queue(std::size_t max_jobs, std::size_t max_bytes)
        : max_jobs_(max_jobs), max_bytes_(max_bytes) {}

    // Appends a job with copies of topic and payload and wakes the worker
    // (after the lock is released). Anything but queued leaves the queue as
    // it was. A too_long job holds no copy of the payload.
    push_result push(std::uint32_t slot, const cfg_info *cfg, std::string_view topic,
                     std::string_view payload, bool too_long = false) noexcept;

    // Blocks while the queue is empty and not stopped; then the oldest job,
    // or nothing once stop() was called (jobs still queued stay for clear()).
    std::optional<direct_method_job> wait_pop();

    // Marks the queue stopped and wakes every waiter. Takes the lock, so a
    // waiter between its look and its wait cannot miss it.
    void stop() noexcept;
    bool stopped() const noexcept;
    // Takes jobs again after a stop (a worker started anew).
    void reopen() noexcept;

    // Frees every queued job; returns how many there were.
    std::size_t clear() noexcept;
    std::size_t size() const noexcept;

  private:
    std::size_t max_jobs_ = MAX_JOBS;
    std::size_t max_bytes_ = MAX_BYTES;
    mutable std::mutex lock_;
    std::condition_variable wakeup_;
    std::deque<direct_method_job> jobs_;  // under lock_
    std::size_t bytes_ = 0;               // under lock_: topic and payload sizes
    bool stopped_ = false;                // under lock_
};

}  // namespace dravink
