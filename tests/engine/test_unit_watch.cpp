// Silent units: when a unit is asked again after time-outs, on a clock the
// test holds.
#include <gtest/gtest.h>

#include <vector>

#include "engine/unit_watch.h"

namespace {

using dravink::unit_watch;

constexpr std::int64_t S = 1000000;
constexpr std::int64_t MS = 1000;

// The probe times of a unit that never answers, each time-out 1 s after its
// probe started: the waits double from the interval to 10 s.
TEST(UnitWatch, ProbesDoubleFromTheIntervalUpToTenSeconds) {
    unit_watch u(2);
    EXPECT_TRUE(u.may_read(0));
    EXPECT_TRUE(u.timed_out(1 * S, 700 * MS));
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 8; ++i) {
        const std::int64_t probe = u.next_probe_us();
        EXPECT_FALSE(u.may_read(probe - 1));
        EXPECT_TRUE(u.may_read(probe));
        waits.push_back(u.probe_wait_us() / MS);
        EXPECT_FALSE(u.timed_out(probe + 1 * S, 700 * MS));
    }
    EXPECT_EQ(waits,
              (std::vector<std::int64_t>{700, 1400, 2800, 5600, 10000, 10000, 10000, 10000}));
}

TEST(UnitWatch, LongIntervalIsNeverProbedFaster) {
    unit_watch u;
    u.timed_out(0, 30 * S);
    EXPECT_EQ(u.next_probe_us(), 30 * S);
    u.timed_out(31 * S, 30 * S);
    EXPECT_EQ(u.probe_wait_us(), 30 * S);
}

TEST(UnitWatch, AnswerEndsTheSilenceAndSaysSinceWhen) {
    unit_watch u(5);
    EXPECT_FALSE(u.answered());
    u.timed_out(4 * S, 100 * MS);
    u.timed_out(5 * S, 100 * MS);
    std::int64_t since = 0;
    EXPECT_TRUE(u.answered(&since));
    EXPECT_EQ(since, 4 * S);
    EXPECT_FALSE(u.silent());
    EXPECT_TRUE(u.may_read(0));
    // A new silence starts from the interval again.
    EXPECT_TRUE(u.timed_out(9 * S, 100 * MS));
    EXPECT_EQ(u.probe_wait_us(), 100 * MS);
}

}  // namespace
