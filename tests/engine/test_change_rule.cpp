// The change rule of on-change entries, read by read: without deadband and
// heartbeat every change of the read data publishes, as ever; the deadband
// compares with what was last published (not with the read before); the
// heartbeat republishes after its time and starts again at every publish.
// The deadband comparison is the hook's; here a stand-in compares the 16-bit
// register itself, which is what the publishing library's does for an
// Integer with multiplier 1 (tests/publish/test_deadband.cpp has the rest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/change_rule.h"
#include "engine/publish_hooks.h"
#include "tests/support/entries.h"

namespace {

using dravink::test::entry_ptr;
using dravink::test::make_entry;

constexpr std::int64_t S = 1000000;  // one second in µs

int register_moved(const mapdata_entry *e, const std::uint8_t *reference) noexcept {
    std::int16_t now, then;
    std::memcpy(&now, e->raw, 2);
    std::memcpy(&then, reference, 2);
    return std::abs(now - then) >= e->deadband ? 1 : 0;
}

// One on-change Integer entry read again and again, as the poll cycle does:
// store, compare with the data before, ask the rule, publish.
class ChangeRule : public ::testing::Test {
  protected:
    void SetUp() override { mb_deadband_check.store(register_moved); }
    void TearDown() override { mb_deadband_check.store(nullptr); }

    void make(double deadband, std::uint32_t heartbeat, std::uint32_t group = 0) {
        e_ = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER);
        e_->publish_on_change = 1;
        e_->deadband = deadband;
        e_->heartbeat = heartbeat;
        e_->group = group;
        change_rule_prepare(*e_);
    }

    // A read of value at t µs; true when it is published.
    bool read(std::int16_t value, std::int64_t t) {
        const bool changed = std::memcmp(e_->raw, &value, 2) != 0;
        std::memcpy(e_->raw, &value, 2);
        const bool due = change_rule_due(*e_, changed, t);
        if (due) change_rule_published(*e_);
        return due;
    }

    // Reads of values, one every step µs from t0; the indexes published.
    std::vector<int> run(const std::vector<std::int16_t> &values, std::int64_t step,
                         std::int64_t t0 = 1000 * S) {
        std::vector<int> published;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (read(values[i], t0 + static_cast<std::int64_t>(i) * step))
                published.push_back(static_cast<int>(i));
        return published;
    }

    entry_ptr e_;
};

TEST_F(ChangeRule, WithoutEitherEveryChangeOfTheDataPublishes) {
    make(0, 0);
    // The first read of 0 is no change, as ever.
    EXPECT_EQ(run({0, 0, 5, 6, 6, 5, 5}, S), (std::vector<int>{2, 3, 5}));
    EXPECT_TRUE(e_->published.reference.empty());
}

TEST_F(ChangeRule, DeadbandComparesWithTheValueLastPublished) {
    make(2, 0);
    // 100 is published (the data changed from the zeroes it starts with);
    // the wander around it never reaches 2 from 100, however often the data
    // change; 102 does; then 101 and 103 stay within 2 of 102.
    EXPECT_EQ(run({100, 101, 99, 101, 100, 99, 102, 101, 103, 103, 100}, S),
              (std::vector<int>{0, 6, 10}));
}

TEST_F(ChangeRule, DeadbandCreepIsCaughtAgainstThePublishedValue) {
    make(2, 0);
    // Each read one count above the one before: against the read before it
    // would never publish; against the published value it does every 2.
    EXPECT_EQ(run({10, 11, 12, 13, 14, 15, 16}, S), (std::vector<int>{0, 2, 4, 6}));
}

TEST_F(ChangeRule, FirstReadOfZeroWaitsForAChangeAsWithoutDeadband) {
    make(5, 0);
    // Nothing was published yet: the data's own change decides, so a value
    // of 1 (within 5 of the zero start) is still published once.
    EXPECT_EQ(run({0, 0, 1, 2, 7}, S), (std::vector<int>{2, 4}));
}

TEST_F(ChangeRule, HeartbeatRepublishesAConstantValue) {
    make(0, 2);
    // Read every 500 ms: published at once, then every 2 s.
    EXPECT_EQ(run(std::vector<std::int16_t>(13, 7), S / 2), (std::vector<int>{0, 4, 8, 12}));
}

TEST_F(ChangeRule, HeartbeatStartsAgainAtAChange) {
    make(0, 2);
    // 7 at 0 s, unchanged at 2 s (heartbeat), 8 at 2.5 s (at once), then the
    // next heartbeat 2 s after that change, at 4.5 s.
    EXPECT_EQ(run({7, 7, 7, 7, 7, 8, 8, 8, 8, 8}, S / 2), (std::vector<int>{0, 4, 5, 9}));
}

TEST_F(ChangeRule, HeartbeatWithARoughPollIntervalComesAtTheNextRead) {
    make(0, 2);
    // Read every 1.5 s: 2 s have passed at the read at 3 s.
    EXPECT_EQ(run({7, 7, 7, 7, 7}, 3 * S / 2), (std::vector<int>{0, 2, 4}));
}

TEST_F(ChangeRule, HeartbeatConfirmsAValueNeverPublished) {
    make(0, 2);
    // A first value of 0 is no change, but alive: 2 s after the first read.
    EXPECT_EQ(run({0, 0, 0, 0, 0, 0}, S / 2), (std::vector<int>{4}));
}

TEST_F(ChangeRule, DeadbandAndHeartbeatTogether) {
    make(2, 3);
    // 100 at 0 s; wander; heartbeat at 3 s republishes 101, which becomes
    // the reference, so 99 at 4 s is 2 away and publishes.
    EXPECT_EQ(run({100, 101, 100, 101, 99, 99, 100}, S), (std::vector<int>{0, 3, 4}));
}

TEST_F(ChangeRule, GroupedEntryTakesItsReferenceWhenTheGroupGoesOut) {
    make(2, 0, 1);
    const std::int64_t t = 1000 * S;
    EXPECT_TRUE(read(100, t));  // marks the group pending; sent at once
    // 103 marks it pending again, but the group message waits for its
    // interval and goes out after the read of 104.
    std::memcpy(e_->raw, "\x67\x00", 2);  // 103
    EXPECT_TRUE(change_rule_due(*e_, true, t + S));
    std::memcpy(e_->raw, "\x68\x00", 2);  // 104
    EXPECT_TRUE(change_rule_due(*e_, true, t + 2 * S));
    change_rule_published(*e_);
    // The reference is 104, what the message carried: 103 is within 2.
    std::memcpy(e_->raw, "\x67\x00", 2);
    EXPECT_FALSE(change_rule_due(*e_, true, t + 3 * S));
}

TEST_F(ChangeRule, WithoutTheComparisonHookEveryChangeCounts) {
    mb_deadband_check.store(nullptr);
    make(2, 0);
    EXPECT_EQ(run({100, 101, 101, 102}, S), (std::vector<int>{0, 1, 3}));
}

TEST_F(ChangeRule, ReferenceIsSizedForWhatThePublishedValueComesFrom) {
    const struct {
        std::uint32_t fc;
        std::int32_t mqtt_type;
        std::int32_t k, count;
        std::uint8_t on_change;
        double deadband;
        std::size_t size;
    } rows[] = {
        {3, DATA_TYPE_FLOAT, 2, 1, 1, 0.5, 8},           // a single value: raw's number
        {3, DATA_TYPE_INTEGER, 1, 3, 1, 1, 6},           // three registers
        {4, DATA_TYPE_LONG_INTEGER, 4, 100, 1, 1, 250},  // as far as one read goes
        {1, DATA_TYPE_INTEGER, 1, 10, 1, 1, 10},         // a byte per coil
        {3, DATA_TYPE_BOOLEAN, 1, 1, 1, 1, 0},           // no deadband on a Boolean
        {3, DATA_TYPE_STRING, 4, 1, 1, 1, 0},            // nor on a String
        {3, DATA_TYPE_INTEGER, 1, 1, 0, 1, 0},           // every read is published anyway
        {3, DATA_TYPE_INTEGER, 1, 1, 1, 0, 0},           // no deadband
    };
    for (const auto &r : rows) {
        entry_ptr e = make_entry(r.fc, DATA_TYPE_INTEGER, r.mqtt_type, r.k, r.count);
        e->publish_on_change = r.on_change;
        e->deadband = r.deadband;
        change_rule_prepare(*e);
        EXPECT_EQ(e->published.reference.size(), r.size) << r.fc << " " << r.count;
    }
}

}  // namespace
