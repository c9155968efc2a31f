#include "directmethods/job_queue.h"

#include <new>
#include <utility>

namespace dravink {

push_result direct_method_queue::push(std::uint32_t slot, const cfg_info *cfg,
                                      std::string_view topic, std::string_view payload,
                                      bool too_long) noexcept {
    try {
        if (too_long) payload = {};
        // Copied before the lock is taken: the worker never waits on an
        // allocation made for the MQTT thread.
        direct_method_job job{slot, cfg, std::string(topic), std::string(payload), too_long};
        const std::size_t size = topic.size() + payload.size();
        {
            std::lock_guard lock(lock_);
            if (stopped_) return push_result::stopped;
            if (jobs_.size() >= max_jobs_ || size > max_bytes_ - bytes_) return push_result::full;
            jobs_.push_back(std::move(job));
            bytes_ += size;
        }
        wakeup_.notify_one();
        return push_result::queued;
    } catch (const std::bad_alloc &) {
        return push_result::no_memory;
    }
}

std::optional<direct_method_job> direct_method_queue::wait_pop() {
    std::unique_lock lock(lock_);
    wakeup_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
    if (stopped_) return std::nullopt;
    std::optional<direct_method_job> job(std::move(jobs_.front()));
    jobs_.pop_front();
    bytes_ -= job->topic.size() + job->payload.size();
    return job;
}

void direct_method_queue::stop() noexcept {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    wakeup_.notify_all();
}

void direct_method_queue::reopen() noexcept {
    std::lock_guard lock(lock_);
    stopped_ = false;
}

bool direct_method_queue::stopped() const noexcept {
    std::lock_guard lock(lock_);
    return stopped_;
}

std::size_t direct_method_queue::clear() noexcept {
    // Declared outside the locked block, so the jobs are freed after the mutex is released.
    std::deque<direct_method_job> gone;
    {
        std::lock_guard lock(lock_);
        gone.swap(jobs_);
        bytes_ = 0;
    }
    return gone.size();
}

std::size_t direct_method_queue::size() const noexcept {
    std::lock_guard lock(lock_);
    return jobs_.size();
}

}  // namespace dravink
