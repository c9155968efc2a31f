// The outbox's policy on a fake library: QoS 1/2 messages wait while the
// broker is away or the send window is full and go out in order; a full
// outbox drops the oldest and says so once the outage is over; QoS 0 is never
// held; the stop says what was lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hold/outbox.h"
#include "tests/hold/fake_library.h"

namespace {

using dravink::holder;
using dravink::library_answer;
using dravink::SEND_WINDOW_MAX;
using dravink::test::fake;
using dravink::test::holder_case;
using dravink::test::numbers;
using dravink::test::send_numbers;

TEST(Outbox, AnOutageKeepsTheNewestInOrderAndSaysOnceHowManyWentWhenItIsOver) {
    holder_case c(1);
    const holder &h = *dravink::outbox_setup(&c.window, 3);
    send_numbers(h, 0, 5);
    EXPECT_TRUE(fake.given.empty());
    EXPECT_FALSE(h.pending());  // no session: nothing can be delivered

    c.window.session(true);
    EXPECT_TRUE(h.pending());
    h.flush();
    EXPECT_EQ(c.payloads(), numbers(2, 5));
    EXPECT_EQ(fake.given[0].qos, 1);
    EXPECT_EQ(c.window.unacked(), 3);
    EXPECT_EQ(fake.reports.size(), 1u);  // the last result of the flush
    h.flush();                           // the line stands once
    EXPECT_EQ(c.log.occurrences(R"(^.*, \[mqtt\] broker away: 2 queued messages dropped, oldest )"
                                R"(first \(mqtt_queue_max=3\)$)"),
              1u);
    c.ack_all();
    EXPECT_FALSE(h.pending());
}

TEST(Outbox, AFullWindowHoldsNewMessagesUntilTheBrokerAcknowledges) {
    holder_case c(2, true);
    const holder &h = *dravink::outbox_setup(&c.window, 1000);
    c.window.session(true);
    send_numbers(h, 0, SEND_WINDOW_MAX + 3);
    EXPECT_EQ(fake.given.size(), static_cast<std::size_t>(SEND_WINDOW_MAX));
    EXPECT_TRUE(fake.given.back().retain);  // mqtt_retain
    h.flush();
    EXPECT_EQ(fake.given.size(), static_cast<std::size_t>(SEND_WINDOW_MAX));
    c.window.acked();
    c.window.acked();
    h.flush();
    EXPECT_EQ(c.payloads(), numbers(0, SEND_WINDOW_MAX + 2));
    // A new message waits behind the one still held: the order stays.
    send_numbers(h, SEND_WINDOW_MAX + 3, SEND_WINDOW_MAX + 4);
    c.ack_all();
    h.flush();
    EXPECT_EQ(c.payloads(), numbers(0, SEND_WINDOW_MAX + 4));
    EXPECT_EQ(c.log.occurrences("broker away"), 0u);
}

TEST(Outbox, QosZeroIsNeverHeldAndARefusalIsTheCallersToReport) {
    holder_case c(0);
    const holder &h = *dravink::outbox_setup(&c.window, 10);
    fake.answer = library_answer::not_connected;
    const dravink::send_result r = h.send("t", "x", 1, false);
    EXPECT_FALSE(r.taken);
    EXPECT_EQ(r.rc, 4);
    EXPECT_EQ(c.payloads(), std::vector<std::string>{"x"});
    EXPECT_TRUE(fake.reports.empty());
    EXPECT_EQ(fake.wakes, 0);
    fake.answer = library_answer::queued;
    EXPECT_TRUE(h.send("t", "y", 1, true).taken);
    EXPECT_TRUE(fake.given.back().retain);
    EXPECT_EQ(fake.wakes, 1);
}

TEST(Outbox, TheStopCountsWhatWasHeldUnacknowledgedAndDropped) {
    holder_case c(1);
    const holder &h = *dravink::outbox_setup(&c.window, 2);
    c.window.session(true);
    send_numbers(h, 0, 1);  // the library has it, unacknowledged
    c.window.session(false);
    send_numbers(h, 1, 5);  // two held, two dropped
    h.stop();
    EXPECT_EQ(c.log.occurrences(R"(\[mqtt\] stop: 3 queued messages not delivered \(2 dropped )"
                                R"(before, oldest first\)$)"),
              1u);
    EXPECT_EQ(h.counts(), std::nullopt);
}

}  // namespace
