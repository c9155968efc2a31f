// Store-and-forward's policy on a fake library and a clock of the test's
// own: an outage keeps every message in order and replays it after the
// reconnection, the newest retained message of each topic first, at most
// BUFFER_REPLAY_RATE a second and in half the send window, beside live
// messages that go out at once; a session that ends under it loses nothing;
// a full buffer drops the oldest and says so once; the stop keeps the buffer
// on disk for the next start or says what is lost.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hold/store_forward.h"
#include "tests/hold/fake_library.h"

namespace {

using dravink::BUFFER_REPLAY_RATE;
using dravink::hold_counts;
using dravink::holder;
using dravink::library_answer;
using dravink::SEND_WINDOW_MAX;
using dravink::test::fake;
using dravink::test::holder_case;
using dravink::test::numbers;
using dravink::test::send_numbers;

constexpr std::int64_t second = 1000000;

class StoreForward : public ::testing::Test {
  protected:
    // The buffer's writer thread is stopped before the window goes.
    ~StoreForward() override { dravink::store_forward_reset(); }

    holder_case &make(int qos, bool retain_all = false) {
        made.emplace(qos, retain_all);
        return *made;
    }

    // The buffer of max messages, in memory unless dir is given.
    const holder &setup(holder_case &c, std::size_t max, const std::string &dir = "") {
        return *dravink::store_forward_setup(&c.window,
                                             {max, dir, false, dravink::test::fake_now_us});
    }

    // The reconnection: the session is up and the first flush announces the
    // replay; the history waits for the clock to give it tokens.
    static void reconnect(holder_case &c, const holder &h) {
        c.window.session(true);
        h.flush();
    }

    static void later(const holder &h, std::int64_t us) {
        fake.now_us += us;
        h.flush();
    }

    static hold_counts counts(const holder &h) { return h.counts().value_or(hold_counts{99, 99}); }

    std::optional<holder_case> made;
};

TEST_F(StoreForward, AnOutageIsReplayedInOrderBesideLiveMessages) {
    holder_case &c = make(0);
    const holder &h = setup(c, 1000);
    send_numbers(h, 0, 10);
    EXPECT_TRUE(fake.given.empty());  // QoS 0 too
    EXPECT_EQ(counts(h).buffered, 10u);
    EXPECT_FALSE(h.pending());

    reconnect(c, h);
    EXPECT_TRUE(fake.given.empty());
    EXPECT_TRUE(h.pending());
    // A new message does not wait for the history.
    EXPECT_TRUE(h.send("t", "live", 4, false).taken);
    EXPECT_EQ(c.payloads(), std::vector<std::string>{"live"});

    later(h, second);
    std::vector<std::string> want{"live"};
    for (const std::string &n : numbers(0, 10)) want.push_back(n);
    EXPECT_EQ(c.payloads(), want);
    for (const auto &p : fake.given) EXPECT_FALSE(p.retain);
    EXPECT_EQ(counts(h).buffered, 0u);
    EXPECT_FALSE(h.pending());
    const std::vector<std::string> lines = c.log.messages();
    ASSERT_EQ(lines.size(), 3u) << c.log.text();
    EXPECT_EQ(lines[0],
              "[cfg] store-and-forward: buffer_messages=1000, in memory, at most 1000 messages and "
              "16777216 bytes");
    EXPECT_EQ(lines[1], "[mqtt] buffer: sending 10 held messages, oldest first");
    EXPECT_EQ(lines[2], "[mqtt] buffer: 10 held messages sent in 1000 ms");
}

TEST_F(StoreForward, TheReplayKeepsItsRate) {
    holder_case &c = make(0);
    const holder &h = setup(c, 5000);
    send_numbers(h, 0, 1200);
    reconnect(c, h);
    struct step {
        std::int64_t after_us;
        std::size_t sent;
    };
    // Tokens come at the rate and are saved up to one second's worth.
    for (const step &s : {step{second, BUFFER_REPLAY_RATE}, step{second / 2, 750},
                          step{second / 1000, 750}, step{10 * second, 1200}}) {
        later(h, s.after_us);
        EXPECT_EQ(fake.given.size(), s.sent) << s.after_us;
    }
    EXPECT_EQ(c.payloads(), numbers(0, 1200));
}

TEST_F(StoreForward, TheNewestRetainedMessageOfEachTopicGoesFirst) {
    holder_case &c = make(0);
    const holder &h = setup(c, 100);
    h.send("gw/status", "a", 1, true);
    send_numbers(h, 0, 1);
    h.send("gw/status", "b", 1, true);
    send_numbers(h, 1, 2);
    EXPECT_EQ(counts(h).buffered, 3u);  // one retained, two of the history
    reconnect(c, h);
    ASSERT_EQ(fake.given.size(), 1u);
    EXPECT_EQ(fake.given[0].topic, "gw/status");
    EXPECT_EQ(fake.given[0].payload, "b");
    EXPECT_TRUE(fake.given[0].retain);
    later(h, second);
    EXPECT_EQ(c.payloads(), (std::vector<std::string>{"b", "0", "1"}));
    EXPECT_FALSE(fake.given[2].retain);
}

TEST_F(StoreForward, WithMqttRetainEveryTopicsNewestIsRetainedAndTheHistoryIsNot) {
    holder_case &c = make(0, true);
    const holder &h = setup(c, 100);
    h.send("t2", "3", 1, false);
    h.send("t1", "1", 1, false);
    h.send("t1", "2", 1, false);
    reconnect(c, h);
    later(h, second);
    ASSERT_EQ(fake.given.size(), 5u);
    // The retained ones by topic, then the whole history in order.
    const std::vector<std::pair<std::string, bool>> want{
        {"2", true}, {"3", true}, {"3", false}, {"1", false}, {"2", false}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(fake.given[i].payload, want[i].first) << i;
        EXPECT_EQ(fake.given[i].retain, want[i].second) << i;
    }
}

TEST_F(StoreForward, TheHistoryTakesHalfTheWindowAndLiveMessagesTheRest) {
    holder_case &c = make(1);
    const holder &h = setup(c, 1000);
    send_numbers(h, 0, 200);
    reconnect(c, h);
    later(h, second);
    EXPECT_EQ(fake.given.size(), static_cast<std::size_t>(SEND_WINDOW_MAX / 2));
    EXPECT_EQ(fake.given[0].qos, 1);
    later(h, second);  // no acknowledgement, no more history
    EXPECT_EQ(fake.given.size(), static_cast<std::size_t>(SEND_WINDOW_MAX / 2));
    send_numbers(h, 1000, 1000 + SEND_WINDOW_MAX / 2, "live");
    EXPECT_EQ(fake.given.size(), static_cast<std::size_t>(SEND_WINDOW_MAX));
    // The window is full: a live message waits, and goes before the history.
    send_numbers(h, 2000, 2001, "live");
    EXPECT_EQ(fake.given.size(), static_cast<std::size_t>(SEND_WINDOW_MAX));
    c.window.acked();
    later(h, second);
    EXPECT_EQ(fake.given.back().payload, "2000");
    c.ack_all();
    later(h, second);
    EXPECT_EQ(fake.given.size(),
              static_cast<std::size_t>(SEND_WINDOW_MAX + 1 + SEND_WINDOW_MAX / 2));
    EXPECT_EQ(fake.given.back().payload, "99");
}

TEST_F(StoreForward, ASessionThatEndsUnderItLosesNothingAndKeepsTheOrder) {
    holder_case &c = make(1);
    const holder &h = setup(c, 1000);
    send_numbers(h, 0, 5);  // an outage
    reconnect(c, h);        // its replay has not begun when live messages fill the window
    send_numbers(h, 100, 100 + SEND_WINDOW_MAX);
    send_numbers(h, 200, 203);
    EXPECT_EQ(counts(h).buffered, 8u);  // five of the outage, three waiting for the window
    c.window.session(false);            // the library keeps its 100 for the next session
    send_numbers(h, 300, 301);          // behind the three that waited
    c.ack_all();
    reconnect(c, h);
    later(h, second);
    std::vector<std::string> want = numbers(100, 100 + SEND_WINDOW_MAX);
    for (const auto &more : {numbers(0, 5), numbers(200, 203), numbers(300, 301)})
        want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(c.payloads(), want);
    EXPECT_EQ(c.log.occurrences(R"(\[mqtt\] buffer: sending 9 held messages, oldest first$)"), 1u);
}

TEST_F(StoreForward, AConnectionGoneBeforeItsCallbackKeepsTheMessage) {
    holder_case &c = make(0);
    const holder &h = setup(c, 1000);
    send_numbers(h, 0, 3);
    reconnect(c, h);
    fake.answer = library_answer::connection_lost;
    later(h, second);  // the oldest is tried, refused and put back
    EXPECT_TRUE(h.send("t", "live", 4, false).taken);
    EXPECT_EQ(fake.reports.size(), 1u);  // the refusal of the flush, reported
    EXPECT_FALSE(fake.reports[0].taken);
    fake.answer = library_answer::queued;
    later(h, second);
    EXPECT_EQ(c.payloads(), (std::vector<std::string>{"0", "live", "0", "1", "2", "live"}));
}

TEST_F(StoreForward, AFullBufferDropsTheOldestAndSaysOnceHowManyWhenTheReplayIsOver) {
    holder_case &c = make(0);
    const holder &h = setup(c, 5);
    send_numbers(h, 0, 8);
    EXPECT_EQ(counts(h).buffered, 5u);
    EXPECT_EQ(counts(h).dropped, 3u);
    reconnect(c, h);
    EXPECT_EQ(c.log.occurrences("broker away"), 0u);  // not before the replay is over
    later(h, second);
    later(h, second);
    EXPECT_EQ(c.payloads(), numbers(3, 8));
    EXPECT_EQ(c.log.occurrences(R"(, \[mqtt\] broker away: 3 buffered messages dropped, oldest )"
                                R"(first \(buffer_messages=5\)$)"),
              1u);
    EXPECT_EQ(counts(h).dropped, 3u);  // since the start
}

TEST_F(StoreForward, InMemoryTheStopSaysWhatIsLost) {
    holder_case &c = make(1);
    const holder &h = setup(c, 3);
    c.window.session(true);
    send_numbers(h, 0, 2);  // unacknowledged in the library
    c.window.session(false);
    send_numbers(h, 2, 6);  // three held, one dropped
    h.stop();
    EXPECT_EQ(c.log.occurrences(R"(\[mqtt\] stop: 3 buffered messages not delivered \(1 dropped )"
                                R"(before, oldest first\)$)"),
              1u);
    EXPECT_EQ(c.log.occurrences(R"(\[mqtt\] stop: 2 queued messages not delivered \(0 dropped )"
                                R"(before, oldest first\)$)"),
              1u);
    EXPECT_EQ(h.counts(), std::nullopt);
}

TEST_F(StoreForward, OnDiskTheStopKeepsTheBufferForTheNextStart) {
    holder_case &c = make(0);
    const std::string buffer = c.dir.file("buffer");
    {
        const holder &h = setup(c, 100, buffer);
        send_numbers(h, 0, 3);
        h.stop();
    }
    EXPECT_EQ(
        c.log.occurrences("stop: 3 buffered messages kept in " + buffer + " for the next start$"),
        1u);
    const holder &h = setup(c, 100, buffer);
    EXPECT_EQ(counts(h).buffered, 3u);
    reconnect(c, h);
    later(h, second);
    EXPECT_EQ(c.payloads(), numbers(0, 3));
    EXPECT_EQ(c.log.occurrences(R"(\[cfg\] store-and-forward: buffer_messages=100, in )" + buffer +
                                R"(, at most 100 messages and 268435456 bytes \(16777216 bytes in )"
                                R"(memory while it cannot be written\)$)"),
              2u);
}

}  // namespace
