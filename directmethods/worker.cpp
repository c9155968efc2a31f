#include "directmethods/worker.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "base/flags.h"
#include "base/log.h"
#include "directmethods/direct_methods.h"

namespace dravink {

namespace {

std::atomic<bool> stop_requested{false};
// Started and joined on the main thread only.
std::thread worker;

// Runs the queued jobs one at a time, in order, until the queue is stopped;
// waits only while the queue is empty.
void direct_methods_task() noexcept {
    for (;;) {
        std::optional<direct_method_job> job = direct_methods_queue().wait_pop();
        if (!job) return;
        if (job->too_long)
            direct_methods_refuse(job->slot, job->cfg, job->topic.c_str());
        else
            direct_methods_exec(job->slot, job->cfg, job->topic.c_str(), job->payload.c_str());
    }
}

}  // namespace

direct_method_queue &direct_methods_queue() noexcept {
    static direct_method_queue queue;
    return queue;
}

bool direct_methods_stopping() noexcept {
    return stop_requested.load(std::memory_order_relaxed) ||
           g_quit.load(std::memory_order_relaxed) != 0;
}

}  // namespace dravink

int direct_methods_start() noexcept {
    if (dravink::worker.joinable()) return 0;
    // Started anew after a stop (a reload): requests are taken again.
    dravink::stop_requested.store(false, std::memory_order_relaxed);
    dravink::direct_methods_queue().reopen();
    try {
        dravink::worker = std::thread(dravink::direct_methods_task);
        return 0;
    } catch (const std::system_error &e) {
        DLOG_ERROR("[mqtt] direct method thread not started: %s", e.what());
        return -1;
    }
}

void direct_methods_stop() noexcept {
    dravink::stop_requested.store(true, std::memory_order_relaxed);
    dravink::direct_methods_queue().stop();
    // The worker sees the stop within one wait turn of a script, or at once
    // when it waits for a job.
    try {
        if (dravink::worker.joinable()) dravink::worker.join();
    } catch (const std::system_error &) {
        // Only a join from the worker itself can fail; nothing left to wait for.
    }
    dravink::direct_methods_queue().clear();
}
