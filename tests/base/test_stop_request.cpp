// The stop request: SIGTERM and SIGINT set g_quit through the handler, and a
// wait ends at once instead of running its course. SIGHUP asks for a reload
// the same way and never sets g_quit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/flags.h"
#include "base/stop_request.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

class StopRequest : public ::testing::Test {
  protected:
    void TearDown() override {
        g_quit = 0;
        dravink::reload_take();
    }
};

TEST_F(StopRequest, WaitRunsItsCourseWithoutAStop) {
    const auto start = steady::now();
    EXPECT_FALSE(dravink::quit_wait(150ms));
    EXPECT_GE(steady::now() - start, 150ms);
}

TEST_F(StopRequest, RequestEndsAWaitOfAnotherThreadAtOnce) {
    bool stopped = false;
    steady::duration waited{};
    std::thread waiter([&] {
        const auto start = steady::now();
        stopped = dravink::quit_wait(10s);
        waited = steady::now() - start;
    });
    std::this_thread::sleep_for(100ms);
    dravink::quit_request();
    waiter.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(g_quit.load(), 1);
    // Once requested, every wait ends at once.
    EXPECT_TRUE(dravink::quit_wait(10s));
}

// The process's own signals: the handler only records them; the default
// action (ending the process) no longer happens.
TEST_F(StopRequest, SigtermAndSigintSetTheFlagAndNameTheSignal) {
    dravink::stop_signals_block();
    ASSERT_TRUE(dravink::stop_signals_install());
    for (const int sig : {SIGTERM, SIGINT}) {
        g_quit = 0;
        ASSERT_EQ(::raise(sig), 0);
        EXPECT_EQ(g_quit.load(), 1);
        EXPECT_EQ(dravink::stop_signal_received(), sig);
    }
}

TEST_F(StopRequest, ASignalThatCameWhileBlockedIsTakenAtTheInstallation) {
    dravink::stop_signals_block();
    g_quit = 0;
    ASSERT_EQ(::raise(SIGTERM), 0);  // pending
    EXPECT_EQ(g_quit.load(), 0);
    ASSERT_TRUE(dravink::stop_signals_install());
    EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(StopRequest, SighupAsksForAReloadWhichEndsAWaitOnceUntilTaken) {
    dravink::stop_signals_block();
    ASSERT_TRUE(dravink::stop_signals_install());
    g_quit = 0;
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(g_quit.load(), 0);  // the process did not end, nothing stops
    EXPECT_TRUE(dravink::reload_requested());
    EXPECT_TRUE(dravink::quit_wait(10s));
    EXPECT_TRUE(dravink::reload_take());
    EXPECT_FALSE(dravink::reload_take());
    // Taken: the next wait runs its course again.
    const auto start = steady::now();
    EXPECT_FALSE(dravink::quit_wait(100ms));
    EXPECT_GE(steady::now() - start, 100ms);
}

}  // namespace
