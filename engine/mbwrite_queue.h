// The write queue: values received over MQTT become write requests that the
// write thread (engine/mbwrite_task.h) executes in arrival order.
//
// Producers: the write encoders on the MQTT thread (and the custom inbound
// messages) call mbwrite_req_add / mbwrite_req_add_array. Each copies its
// value into a new request, so the caller's buffers may go at once; the
// engine owns the request until the write thread has executed it or
// mbengine_stop frees it. A request given an ack is answered through
// mb_write_done (engine/mbwrite_outcome.h); others are not reported back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "codec/write_value.h"
#include "engine/mbwrite_outcome.h"

struct mapdata_entry;

inline constexpr std::size_t MBWRITE_ARRAY_SIZE = 2000;  // bytes of array data
// The queue's bound until mbengine_start sets the configured one.
inline constexpr std::int32_t MBWRITE_QUEUE_DEFAULT_MAX = 1000;

// One queued write. Array requests carry their data in array_data: one byte
// per coil (0 or 1), or 16-bit registers in host order, as the array encoder
// prepared them.
struct mbwrite_req {
    std::int32_t id;     // id of the mapping entry to write
    std::uint32_t type;  // data type code of value (single values)
    mbwrite_value value;
    std::uint16_t array_data[MBWRITE_ARRAY_SIZE / 2];
    std::int64_t queued_us;  // monotonic time of queueing, set by the queue
    // Answered through mb_write_done once the write was tried or dropped;
    // null when nobody waits for an answer.
    std::shared_ptr<mbwrite_ack> ack;

    const std::uint8_t *array_bytes() const {
        return reinterpret_cast<const std::uint8_t *>(array_data);
    }
};

namespace dravink {

// First in, first out, with a bound, its own lock and the condition the
// write thread sleeps on. Any thread; the lock is held only for the step at
// hand, never together with another lock.
class write_queue {
  public:
    enum class push_result { queued, full, no_memory };

    // The most requests that may wait (at least 1), and how long one may
    // wait before the write thread drops it (0: no limit). Set by
    // mbengine_start before the threads run.
    void set_limits(std::int32_t max_count, std::int64_t max_age_us) noexcept;
    std::int32_t max_count() const noexcept { return max_count_; }
    std::int64_t max_age_us() const noexcept { return max_age_us_; }

    // Stamps the request with the time and appends it, then wakes the write
    // thread; when the queue already holds max_count() requests, or memory
    // runs out, the request is freed instead. The wake-up comes after the
    // lock is released, so the woken thread does not block on it; its wait's
    // predicate sees the request either way.
    push_result push(std::unique_ptr<mbwrite_req> req) noexcept;
    // The oldest request, or null when the queue is empty.
    std::unique_ptr<mbwrite_req> pop() noexcept;
    // Blocks until a request waits or stop() (called under the lock) is true.
    template <typename Stop>
    void wait(Stop stop) {
        std::unique_lock lock(lock_);
        wakeup_.wait(lock, [&] { return !requests_.empty() || stop(); });
    }
    // The same for at most the given time (a device's worker pauses on it
    // between its cycles).
    template <typename Stop>
    void wait_for(std::chrono::microseconds most, Stop stop) {
        std::unique_lock lock(lock_);
        wakeup_.wait_for(lock, most, [&] { return !requests_.empty() || stop(); });
    }
    // Whether a request waits.
    bool empty() const noexcept;
    // Wakes every waiter. Takes the lock first, so that a waiter between its
    // check and its wait cannot miss what the caller changed before (the
    // stop flag).
    void wake_all() noexcept;
    // The requests waiting.
    std::int32_t count() const noexcept;
    // Frees every request; returns the count left (0).
    std::int32_t clear() noexcept;

  private:
    mutable std::mutex lock_;
    std::condition_variable wakeup_;
    std::deque<std::unique_ptr<mbwrite_req>> requests_;  // under lock_
    std::int32_t max_count_ = MBWRITE_QUEUE_DEFAULT_MAX;
    std::int64_t max_age_us_ = 0;
};

}  // namespace dravink

// The mapping entry with the given id, or null. Any thread (reads the table's
// configuration fields only).
mapdata_entry *mbwrite_find_entry(std::int32_t id) noexcept;

// Queues a single-value write for the entry with the given id. value points
// to: a byte (type 0); a 64-bit integer whose low 32 bits are kept (1, 2); a
// double, stored as the nearest float (3); a 64-bit integer (4, 5); a
// zero-terminated text, cut after 63 characters (6). Any other type, a null
// value or no memory: nothing is queued. Any thread; never blocks on a device.
void mbwrite_req_add(std::int32_t id, std::uint32_t type, const void *value,
                     std::shared_ptr<mbwrite_ack> ack = nullptr) noexcept;

// Queues an array write: copies MBWRITE_ARRAY_SIZE bytes from data. A null
// data pointer or no memory: nothing is queued. Any thread.
//
// Both refuse a write while the queue is full: it is dropped with the line
// "<entry prefix>write queue full (%d requests), write refused", and its ack
// answered as queue_full (not_written when nothing could be queued).
void mbwrite_req_add_array(std::int32_t id, const void *data,
                           std::shared_ptr<mbwrite_ack> ack = nullptr) noexcept;
