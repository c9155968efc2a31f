// Folding of repeated lines, on a clock the test sets: what is written at
// once, what is counted, and the fold lines with their counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log_fold.h"

namespace {

using dravink::fold_line;
using dravink::fold_verdict;
using dravink::log_fold;
using dravink::log_source;

constexpr std::int64_t MS = 1000;  // µs

const log_source HERE{"engine/mbdevice.cpp", 27};
const log_source THERE{"engine/mbpoll.cpp", 84};

// Everything a log would write, as "text" or "text [N identical lines folded]".
struct fold_log {
    log_fold fold;
    std::vector<std::string> written;

    void line(log_source src, const std::string &text, std::int64_t now) {
        std::uint64_t n = 0;
        const fold_verdict v = fold.line(src, text, now, &n);
        if (v == fold_verdict::write) written.push_back(text);
        if (v == fold_verdict::write_folded) add(text, n);
        std::vector<fold_line> due;
        fold.sweep(now, due);
        for (const fold_line &f : due) add(f.text, f.folded);
    }
    void flush() {
        std::vector<fold_line> due;
        fold.flush(due);
        for (const fold_line &f : due) add(f.text, f.folded);
    }
    void add(const std::string &text, std::uint64_t n) {
        std::string s = text;
        dravink::log_fold_note(n, s);
        written.push_back(s);
    }
};

TEST(LogFold, FloodOfOneLineGivesOneLinePerSecondCountingEveryOccurrence) {
    fold_log log;
    // 780 lines a second for 3.5 seconds, as a port that cannot be opened.
    const int total = 2730;
    for (int i = 0; i < total; ++i)
        log.line(HERE, "[modbus] Expansion Port1:RTU Error modbus connecting", i * 1000000LL / 780);
    log.flush();
    ASSERT_EQ(log.written.size(), 5u);
    EXPECT_EQ(log.written[0], "[modbus] Expansion Port1:RTU Error modbus connecting");
    std::uint64_t counted = 1;
    for (std::size_t i = 1; i < log.written.size(); ++i) {
        const std::string &w = log.written[i];
        const auto open = w.rfind(" [");
        ASSERT_NE(open, std::string::npos) << w;
        EXPECT_EQ(w.substr(0, open), "[modbus] Expansion Port1:RTU Error modbus connecting");
        EXPECT_EQ(w.substr(w.size() - 24), " identical lines folded]") << w;
        counted += std::stoull(w.substr(open + 2));
    }
    EXPECT_EQ(counted, static_cast<std::uint64_t>(total));
    EXPECT_EQ(log.written[1],
              "[modbus] Expansion Port1:RTU Error modbus connecting "
              "[780 identical lines folded]");
}

TEST(LogFold, FirstOccurrenceAndLinesAfterAQuietSecondAreWrittenAsTheyAre) {
    fold_log log;
    log.line(HERE, "a", 0);
    log.line(HERE, "a", 1000 * MS);  // window over, nothing folded
    log.line(HERE, "a", 2500 * MS);
    log.line(HERE, "b", 2600 * MS);
    EXPECT_EQ(log.written, (std::vector<std::string>{"a", "a", "a", "b"}));
}

TEST(LogFold, OtherLinesInBetweenDoNotInterruptAFold) {
    fold_log log;
    // Four lines per cycle from a device resetting every connection.
    for (int cycle = 0; cycle < 400; ++cycle) {
        const std::int64_t t = cycle * 2500;  // 400 cycles in one second
        log.line(HERE, "[modbus] 127.0.0.1:502 modbus connecting", t);
        log.line(HERE, "[modbus] 127.0.0.1:502 connected", t + 1);
        log.line(THERE, "[modbus] 127.0.0.1: id=1, Connection reset by peer", t + 2);
        log.line(THERE, "[modbus] 127.0.0.1: re-connecting", t + 3);
    }
    log.line(HERE, "[modbus] 127.0.0.1:502 modbus connecting", 1000 * MS + 10);
    ASSERT_EQ(log.written.size(), 4u + 4u);
    EXPECT_EQ(log.written[4],
              "[modbus] 127.0.0.1:502 modbus connecting [400 identical lines folded]");
    // The other three, written by the same call, in any order.
    std::vector<std::string> rest(log.written.begin() + 5, log.written.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "[modbus] 127.0.0.1: id=1, Connection reset by peer [399 identical lines "
                        "folded]",
                        "[modbus] 127.0.0.1: re-connecting [399 identical lines folded]",
                        "[modbus] 127.0.0.1:502 connected [399 identical lines folded]"}));
}

TEST(LogFold, SameTextFromAnotherPlaceIsAnotherLine) {
    fold_log log;
    log.line(HERE, "[modbus] 127.0.0.1: re-connecting", 0);
    log.line(THERE, "[modbus] 127.0.0.1: re-connecting", 1);
    log.line(log_source{"engine/mbdevice.cpp", 28}, "[modbus] 127.0.0.1: re-connecting", 2);
    log.line(HERE, "[modbus] 127.0.0.1: re-connecting", 3);
    EXPECT_EQ(log.written.size(), 3u);
}

TEST(LogFold, AFoldLeftOverIsWrittenByTheNextLineAfterItsSecondOrByFlush) {
    fold_log log;
    for (int i = 0; i < 10; ++i) log.line(HERE, "burst", i * MS);
    log.line(THERE, "other", 500 * MS);
    EXPECT_EQ(log.written, (std::vector<std::string>{"burst", "other"}));
    log.line(THERE, "later", 1200 * MS);
    EXPECT_EQ(log.written, (std::vector<std::string>{"burst", "other", "later",
                                                     "burst [9 identical lines folded]"}));

    fold_log ended;
    for (int i = 0; i < 5; ++i) ended.line(HERE, "burst", i * MS);
    ended.flush();
    EXPECT_EQ(ended.written,
              (std::vector<std::string>{"burst", "burst [4 identical lines folded]"}));
    EXPECT_EQ(ended.fold.tracked(), 0u);
}

TEST(LogFold, FollowsABoundedNumberOfLinesAndForgetsQuietOnes) {
    fold_log log;
    // A flood, then a storm of different lines (counters in every text).
    for (int i = 0; i < 10; ++i) log.line(HERE, "flood", i);
    for (std::size_t i = 0; i < 3 * dravink::LOG_FOLD_SOURCES_MAX; ++i)
        log.line(THERE, "line " + std::to_string(i), 100);
    EXPECT_LE(log.fold.tracked(), dravink::LOG_FOLD_SOURCES_MAX);
    // The flood with repeats counted was kept and goes on being folded.
    log.line(HERE, "flood", 200);
    log.flush();
    EXPECT_EQ(log.written.front(), "flood");
    EXPECT_EQ(log.written.back(), "flood [10 identical lines folded]");
    EXPECT_EQ(log.written.size(), 2 + 3 * dravink::LOG_FOLD_SOURCES_MAX);

    // After a quiet second every line is forgotten.
    fold_log quiet;
    for (int i = 0; i < 100; ++i) quiet.line(HERE, "line " + std::to_string(i), 0);
    quiet.line(THERE, "new", 1000 * MS);
    EXPECT_EQ(quiet.fold.tracked(), 1u);
}

}  // namespace
