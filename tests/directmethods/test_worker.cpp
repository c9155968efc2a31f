// The worker's start and stop as the lifecycle calls them: stop returns at
// once when no script runs, may come twice, and no job is taken afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "config/config.h"
#include "directmethods/direct_methods.h"
#include "directmethods/worker.h"

namespace {

TEST(DirectMethodsWorker, StopJoinsTheWaitingWorkerAndRefusesLaterJobs) {
    ASSERT_EQ(direct_methods_start(), 0);
    EXPECT_EQ(direct_methods_start(), 0) << "a second start keeps the one worker";
    auto stopped = std::async(std::launch::async, [] { direct_methods_stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(dravink::direct_methods_stopping());

    // A message that would match is no longer queued.
    cfg_info cfg;
    cfg.direct_method_enable = 1;
    cfg.direct_method[0].topic = "a/POST/#";
    direct_methods_find_topic(&cfg, "a/POST/x/?$rid=1", "p");
    EXPECT_EQ(dravink::direct_methods_queue().size(), 0u);
    direct_methods_stop();
}

}  // namespace
