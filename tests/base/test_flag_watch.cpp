// Sleeping until a flag changes: a change announced after the count was
// taken ends the wait at once, even one announced before the wait began;
// otherwise the wait lasts its time-out, or until another thread announces.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/flag_watch.h"
#include "tests/support/wait.h"

namespace {

using std::chrono::steady_clock;

double waited_s(std::uint64_t seen, std::int64_t timeout_us) {
    const auto t0 = steady_clock::now();
    dravink::flag_wait(seen, timeout_us);
    return std::chrono::duration<double>(steady_clock::now() - t0).count();
}

TEST(FlagWatch, NoChangeIsMissed) {
    const std::uint64_t seen = dravink::flag_changes();
    dravink::flag_changed();  // before the wait: it must still count
    EXPECT_LT(waited_s(seen, 10'000'000), 1.0);
    EXPECT_EQ(dravink::flag_changes(), seen + 1);
}

TEST(FlagWatch, WaitsForItsTimeOutOrAChange) {
    const std::uint64_t seen = dravink::flag_changes();
    EXPECT_GE(waited_s(seen, 50'000), 0.045);
    EXPECT_LT(waited_s(seen, 0), 0.01);

    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dravink::flag_changed();
    });
    EXPECT_LT(waited_s(seen, 10'000'000), 5.0 * dravink::test::timing());
    other.join();
}

}  // namespace
