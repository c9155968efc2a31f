// The pause before each broker reconnection attempt: the fixed 10 s without
// mqtt_reconnect_max; with it, steps doubling from 1 s to the maximum, each
// within +/- 25 %, and back to 1 s after a session that held the maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "mqtt/reconnect_backoff.h"

namespace {

using dravink::reconnect_backoff;

constexpr std::int64_t S = 1000000;
// The middle of the jitter band: the step itself.
constexpr double MIDDLE = 0.5;

// The next n pauses in seconds, one second apart, at the middle of the band.
std::vector<double> steps(reconnect_backoff &b, int n, std::int64_t &now) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(static_cast<double>(b.next_wait_us(now, MIDDLE)) / S);
        now += S;
    }
    return out;
}

TEST(ReconnectBackoff, WithoutTheKeyEveryPauseIsTenSeconds) {
    reconnect_backoff b(0);
    std::int64_t now = 0;
    for (const double unit : {0.0, 0.5, 0.999}) EXPECT_EQ(b.next_wait_us(now, unit), 10 * S);
    // Sessions change nothing.
    b.session_accepted(now);
    now += 3600 * S;
    EXPECT_EQ(b.next_wait_us(now, 0.0), 10 * S);
}

TEST(ReconnectBackoff, StepsDoubleFromOneSecondUpToTheMaximum) {
    struct seq_case {
        std::int32_t max_s;
        std::vector<double> expected;
    };
    for (const seq_case &c : {
             seq_case{60, {1, 2, 4, 8, 16, 32, 60, 60, 60}},
             seq_case{8, {1, 2, 4, 8, 8}},
             seq_case{5, {1, 2, 4, 5, 5}},
             seq_case{1, {1, 1, 1}},
             seq_case{3600, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3600, 3600}},
         }) {
        SCOPED_TRACE(c.max_s);
        reconnect_backoff b(c.max_s);
        std::int64_t now = 0;
        EXPECT_EQ(steps(b, static_cast<int>(c.expected.size()), now), c.expected);
    }
}

TEST(ReconnectBackoff, EveryPauseLiesWithinAQuarterOfItsStep) {
    // The ends of the band.
    reconnect_backoff low(60), high(60);
    std::int64_t now = 0;
    EXPECT_EQ(low.next_wait_us(now, 0.0), 750000);
    EXPECT_EQ(high.next_wait_us(now, 0.9999999), 1250000);
    EXPECT_EQ(low.next_wait_us(now, 0.0), 1500000);
    EXPECT_EQ(high.next_wait_us(now, 0.9999999), 2500000);
    // Drawn as the daemon draws them: inside the band and spread over it.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<double> step_s = {1, 2, 4, 8, 16};
    for (std::size_t i = 0; i < step_s.size(); ++i) {
        // Each step many times over: a fresh back-off walks up to it.
        double least = 2, most = 0;
        for (int k = 0; k < 2000; ++k) {
            reconnect_backoff walk(16);
            std::int64_t t = 0;
            for (std::size_t j = 0; j < i; ++j) walk.next_wait_us(t, MIDDLE);
            const double ratio = static_cast<double>(walk.next_wait_us(t, unit(rng))) /
                                 (step_s[i] * static_cast<double>(S));
            least = std::min(least, ratio);
            most = std::max(most, ratio);
        }
        EXPECT_GE(least, 0.75) << step_s[i];
        EXPECT_LT(most, 1.25) << step_s[i];
        EXPECT_LT(least, 0.76) << step_s[i];
        EXPECT_GT(most, 1.24) << step_s[i];
    }
}

TEST(ReconnectBackoff, BackToOneSecondOnlyAfterASessionThatHeldTheMaximum) {
    struct session_case {
        const char *name;
        bool accepted;
        std::int64_t held_us;
        std::vector<double> next_s;
    };
    // After pauses of 1, 2, 4 and 8 s (maximum 30) the next steps are 16 and 30 s.
    for (const session_case &c : {
             session_case{"refused", false, 0, {16, 30}},
             session_case{"dropped at once", true, 1 * S, {16, 30}},
             session_case{"held just short", true, 30 * S - 1, {16, 30}},
             session_case{"held the maximum", true, 30 * S, {1, 2}},
             session_case{"held an hour", true, 3600 * S, {1, 2}},
         }) {
        SCOPED_TRACE(c.name);
        reconnect_backoff b(30);
        std::int64_t now = 0;
        steps(b, 4, now);
        if (c.accepted) b.session_accepted(now);
        now += c.held_us;
        EXPECT_EQ(steps(b, 2, now), c.next_s);
    }
    // A session counts once: the failures after it grow again.
    reconnect_backoff b(30);
    std::int64_t now = 0;
    steps(b, 3, now);
    b.session_accepted(now);
    now += 40 * S;
    EXPECT_EQ(steps(b, 4, now), (std::vector<double>{1, 2, 4, 8}));
}

}  // namespace
