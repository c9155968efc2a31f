// The job queue: order, owned copies, its bound, and a worker that never
// misses a job nor sleeps through a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "directmethods/job_queue.h"

namespace {

using dravink::direct_method_queue;
using dravink::push_result;
constexpr push_result queued = push_result::queued;

TEST(DirectMethodsQueue, FirstInFirstOutWithOwnCopies) {
    direct_method_queue q;
    char topic[] = "a/POST/m/?$1";
    char payload[] = "first";
    ASSERT_EQ(q.push(3, nullptr, topic, payload), queued);
    // The MQTT library's buffers go right after the call.
    std::memset(topic, 'X', sizeof topic - 1);
    std::memset(payload, 'Y', sizeof payload - 1);
    ASSERT_EQ(q.push(0, nullptr, "b", "second"), queued);
    EXPECT_EQ(q.size(), 2u);

    auto one = q.wait_pop();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->slot, 3u);
    EXPECT_EQ(one->topic, "a/POST/m/?$1");
    EXPECT_EQ(one->payload, "first");
    auto two = q.wait_pop();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->slot, 0u);
    EXPECT_EQ(two->payload, "second");
    EXPECT_EQ(q.size(), 0u);
}

TEST(DirectMethodsQueue, RefusesJobsBeyondItsBound) {
    direct_method_queue by_count(3, 1000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(by_count.push(0, nullptr, "t", "p"), queued);
    EXPECT_EQ(by_count.push(0, nullptr, "t", "p"), push_result::full);
    ASSERT_TRUE(by_count.wait_pop());
    EXPECT_EQ(by_count.push(0, nullptr, "t", "p"), queued) << "room again once one has run";

    direct_method_queue by_bytes(100, 10);                       // topic and payload together
    EXPECT_EQ(by_bytes.push(0, nullptr, "ab", "cdef"), queued);  // 6
    EXPECT_EQ(by_bytes.push(0, nullptr, "ab", "cde"), push_result::full);  // 6 + 5 > 10
    EXPECT_EQ(by_bytes.push(0, nullptr, "a", "bcd"), queued);              // 6 + 4 = 10
    EXPECT_EQ(by_bytes.size(), 2u);
    EXPECT_EQ(by_bytes.clear(), 2u);
    EXPECT_EQ(by_bytes.push(0, nullptr, "", std::string(10, 'p')), queued)
        << "clear frees the bytes";
}

TEST(DirectMethodsQueue, StopWakesAWaitingWorkerAndRefusesNewJobs) {
    direct_method_queue q;
    auto waiter = std::async(std::launch::async, [&] { return q.wait_pop(); });
    // Whether the waiter is already asleep or not yet: it must end either way.
    q.stop();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(q.stopped());
    EXPECT_EQ(q.push(0, nullptr, "t", "p"), push_result::stopped);
}

TEST(DirectMethodsQueue, StopLeavesQueuedJobsForClear) {
    direct_method_queue q;
    ASSERT_EQ(q.push(0, nullptr, "t", "p"), queued);
    ASSERT_EQ(q.push(1, nullptr, "t", "p"), queued);
    q.stop();
    EXPECT_FALSE(q.wait_pop()) << "no job starts once stopped";
    EXPECT_EQ(q.clear(), 2u);
}

// A producer pushing while the worker is busy, or between its last look and
// its wait: every job arrives once, in order.
TEST(DirectMethodsQueue, WorkerMissesNoJob) {
    constexpr int jobs = 20000;
    direct_method_queue q(jobs, 1u << 30);
    std::vector<int> seen;
    seen.reserve(jobs);
    std::thread worker([&] {
        while (auto job = q.wait_pop()) {
            seen.push_back(std::stoi(job->payload));
            if (static_cast<int>(seen.size()) == jobs) return;
        }
    });
    for (int i = 0; i < jobs; ++i) {
        if (q.push(0, nullptr, "t", std::to_string(i)) != queued) {
            ADD_FAILURE() << "job " << i << " refused";
            q.stop();
            break;
        }
        if (i % 1000 == 0) std::this_thread::yield();
    }
    worker.join();
    ASSERT_EQ(static_cast<int>(seen.size()), jobs);
    for (int i = 0; i < jobs; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

}  // namespace
