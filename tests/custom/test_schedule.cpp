// Which template the task sends at which pass: rule 1 once per connection,
// rule 2 on its own period counted from the send, every periodic template at
// once after a reconnection, nothing for rules 0 and 3; and when the next
// pass is wanted. Driven with a clock of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "custom/customize_schedule.h"

namespace {

constexpr std::int64_t MS = 1000;

class CustomSchedule : public ::testing::Test {
  protected:
    cfg_info cfg;
    customize_schedule schedule;
    std::int64_t now = 5000 * MS;
    std::int64_t send_takes = 0;  // how far the clock moves during each send

    void rule(int slot, std::uint32_t r, std::uint32_t interval_ms = 1000) {
        cfg.cust_msg[slot].rule = r;
        cfg.cust_msg[slot].interval = interval_ms;
    }

    // One pass at the current time; the templates it sent.
    std::vector<int> pass(int connected) {
        std::vector<int> sent;
        schedule.pass(
            cfg.cust_msg, connected, [this] { return now; },
            [&](int i) {
                sent.push_back(i);
                now += send_takes;
            });
        return sent;
    }

    // Passes every millisecond until `until`; (time, template) of every send.
    std::vector<std::pair<std::int64_t, int>> run(std::int64_t until, int connected) {
        std::vector<std::pair<std::int64_t, int>> sends;
        while (now < until) {
            const std::int64_t at = now;
            for (int i : pass(connected)) sends.emplace_back(at, i);
            now = at + MS;
        }
        return sends;
    }
};

using sends = std::vector<std::pair<std::int64_t, int>>;
using slots = std::vector<int>;

TEST_F(CustomSchedule, OnConnectionOncePerConnection) {
    rule(0, CUST_RULE_ON_CONNECTION);
    rule(1, 0);
    rule(2, CUST_RULE_INBOUND);
    rule(3, 7);  // no such rule: never sent
    EXPECT_EQ(pass(0), slots{});
    EXPECT_EQ(pass(1), slots{0});  // the first pass that sees it up
    EXPECT_EQ(pass(1), slots{});
    EXPECT_EQ(pass(1), slots{});
    EXPECT_EQ(pass(0), slots{});
    EXPECT_EQ(pass(1), slots{0});
    EXPECT_EQ(schedule.next_due_us(cfg.cust_msg), -1);  // nothing but changes
}

TEST_F(CustomSchedule, PeriodicOnlyWhileTheConnectionIsUp) {
    rule(0, CUST_RULE_PERIODIC, 1000);
    rule(1, CUST_RULE_PERIODIC, 250);
    EXPECT_EQ(pass(0), slots{});
    // Up: the first pass that sees it clears the due times; both go at the next.
    EXPECT_EQ(pass(1), slots{});
    EXPECT_EQ(schedule.next_due_us(cfg.cust_msg), 0);
    const std::int64_t up = now;
    EXPECT_EQ(run(up + 1001 * MS, 1), (sends{{up, 0},
                                             {up, 1},
                                             {up + 250 * MS, 1},
                                             {up + 500 * MS, 1},
                                             {up + 750 * MS, 1},
                                             {up + 1000 * MS, 0},
                                             {up + 1000 * MS, 1}}));
    EXPECT_EQ(schedule.next_due_us(cfg.cust_msg), up + 1250 * MS);

    // Down: nothing, however long; back up: both at once, then on their periods.
    EXPECT_EQ(pass(0), slots{});
    now += 5000 * MS;
    EXPECT_EQ(run(now + 3000 * MS, 0), sends{});
    EXPECT_EQ(schedule.next_due_us(cfg.cust_msg), -1);
    EXPECT_EQ(pass(1), slots{});
    const std::int64_t back = now + MS;
    now = back;
    EXPECT_EQ(run(back + 251 * MS, 1), (sends{{back, 0}, {back, 1}, {back + 250 * MS, 1}}));
}

// The period counts from the send: a send that takes time stretches it, and
// periods missed meanwhile are not made up.
TEST_F(CustomSchedule, PeriodCountsFromTheSend) {
    rule(0, CUST_RULE_PERIODIC, 10);
    rule(1, CUST_RULE_PERIODIC, 10);
    pass(1);
    send_takes = 25 * MS;
    const std::int64_t start = now;
    EXPECT_EQ(pass(1), (slots{0, 1}));
    // Template 2 was checked after the first send had taken 25 ms.
    EXPECT_EQ(schedule.next_due_us(cfg.cust_msg), start + 10 * MS);
    send_takes = 0;
    now = start + 30 * MS;
    EXPECT_EQ(pass(1), (slots{0}));
    EXPECT_EQ(schedule.next_due_us(cfg.cust_msg), start + 35 * MS);
}

}  // namespace
