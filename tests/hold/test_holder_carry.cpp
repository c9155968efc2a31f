// A reload hands what one holder keeps to the holder of the new settings:
// nothing is lost or reordered, the messages the library held
// unacknowledged included, the newest retained value of each topic goes
// first, the new holder's bounds apply (what they drop is counted in the
// outage's line), and a holder that cannot keep the carried messages (the
// outbox with QoS 0) says how many are not delivered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hold/outbox.h"
#include "hold/store_forward.h"
#include "tests/hold/fake_library.h"

namespace {

using dravink::held_carry;
using dravink::holder;
using dravink::test::fake;
using dravink::test::fake_now_us;
using dravink::test::holder_case;
using dravink::test::numbers;
using dravink::test::send_numbers;

constexpr std::int64_t second = 1000000;

const holder &buffer(holder_case &c, std::size_t max) {
    return *dravink::store_forward_setup(&c.window, {max, "", false, fake_now_us});
}

// The old holder's outage: "s" retained twice (only "on" counts), then 0..9.
held_carry outage_of(const holder &h) {
    h.send("s", "off", 3, true);
    send_numbers(h, 0, 10);
    h.send("s", "on", 2, true);
    held_carry carry;
    h.hand_over(&carry);
    return carry;
}

// The reconnection of the new holder and enough time to replay everything.
void replay(holder_case &c, const holder &h) {
    c.window.session(true);
    for (int i = 0; i < 5; ++i) {
        fake.now_us += second;
        h.flush();
        c.ack_all();
    }
}

class Carry : public ::testing::Test {
  protected:
    ~Carry() override { dravink::store_forward_reset(); }
};

TEST_F(Carry, TheBufferCarriesItsOutageInOrderRetainedFirst) {
    holder_case old_case(1);
    held_carry carry = outage_of(buffer(old_case, 1000));
    EXPECT_EQ(carry.retained.size(), 1u);
    EXPECT_EQ(carry.history.size(), 10u);

    holder_case c(1);
    const holder &h = buffer(c, 1000);
    h.take_over(&carry);
    EXPECT_TRUE(carry.history.empty());
    EXPECT_EQ(h.counts()->buffered, 11u);
    replay(c, h);
    std::vector<std::string> want{"on"};
    for (const std::string &n : numbers(0, 10)) want.push_back(n);
    EXPECT_EQ(c.payloads(), want);
    EXPECT_TRUE(fake.given[0].retain);
    EXPECT_FALSE(fake.given[1].retain);
    EXPECT_EQ(c.log.occurrences(R"(buffer: 10 held messages sent in)"), 1u) << c.log.text();
}

TEST_F(Carry, TheNewBoundDropsTheOldestAndTheOutageLineCountsEveryDrop) {
    holder_case old_case(1);
    const holder &old_holder = buffer(old_case, 8);  // 2 of 0..9 dropped already
    held_carry carry = outage_of(old_holder);
    EXPECT_EQ(carry.outage.dropped(), 2u);

    holder_case c(1);
    const holder &h = buffer(c, 5);
    h.take_over(&carry);
    EXPECT_EQ(h.counts()->dropped, 5u);
    replay(c, h);
    EXPECT_EQ(c.payloads(), (std::vector<std::string>{"on", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(
        c.log.occurrences(R"(\[mqtt\] broker away: 5 buffered messages dropped, oldest first )"
                          R"(\(buffer_messages=5\)$)"),
        1u)
        << c.log.text();
}

TEST_F(Carry, TheOutboxAndTheBufferCarryIntoEachOther) {
    holder_case old_case(1);
    const holder &outbox = *dravink::outbox_setup(&old_case.window, 100);
    held_carry carry = outage_of(outbox);
    EXPECT_EQ(carry.sent.size(), 12u);  // both retained ones, in order

    holder_case c(1);
    const holder &h = buffer(c, 100);
    h.take_over(&carry);
    EXPECT_EQ(h.counts()->buffered, 11u);  // "s" once, its newest
    held_carry back;
    h.hand_over(&back);
    EXPECT_FALSE(h.counts());

    holder_case last(2);
    const holder &o = *dravink::outbox_setup(&last.window, 100);
    o.take_over(&back);
    last.window.session(true);
    o.flush();
    std::vector<std::string> want{"on"};
    for (const std::string &n : numbers(0, 10)) want.push_back(n);
    EXPECT_EQ(last.payloads(), want);
    EXPECT_TRUE(fake.given[0].retain);
    EXPECT_EQ(fake.given[1].qos, 2);
}

TEST_F(Carry, WhatTheLibraryHeldUnacknowledgedGoesFirst) {
    // Sent while the session was up, never acknowledged; then the outage.
    holder_case old_case(1);
    const holder &old_holder = buffer(old_case, 1000);
    old_case.window.session(true);
    send_numbers(old_holder, 0, 3);
    old_case.window.acked();  // "0" arrived
    old_case.window.session(false);
    send_numbers(old_holder, 3, 5);
    held_carry carry;
    old_holder.hand_over(&carry);
    EXPECT_EQ(old_case.window.unacked(), 0);

    holder_case c(1);
    const holder &h = buffer(c, 1000);
    h.take_over(&carry);
    replay(c, h);
    EXPECT_EQ(c.payloads(), numbers(1, 5));
    EXPECT_EQ(c.log.occurrences("not delivered"), 0u) << c.log.text();
}

TEST_F(Carry, AnOutboxWithoutAcknowledgementsSaysWhatItCannotKeep) {
    holder_case old_case(1);
    held_carry carry = outage_of(buffer(old_case, 1000));
    holder_case c(0);
    const holder &o = *dravink::outbox_setup(&c.window, 100);
    o.take_over(&carry);
    c.window.session(true);
    o.flush();
    EXPECT_TRUE(fake.given.empty());
    EXPECT_EQ(
        c.log.occurrences(
            R"(\[mqtt\] stop: 11 queued messages not delivered \(0 dropped before, oldest first\)$)"),
        1u)
        << c.log.text();
}

}  // namespace
