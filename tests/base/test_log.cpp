// The log: line layout in the file and on stderr, printf formatting, the gate,
// rotation, and the one-time set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/log_setup.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::read_file;
using dravink::test::temp_dir;

// A log line split at its layout "YYYY-MM-DD HH:MM:SS.mmm, message".
struct log_line {
    std::string stamp;  // "YYYY-MM-DD HH:MM:SS"
    std::string message;
};

// Matches the line against a pattern in which 'd' stands for a digit and every other character for
// itself. Only the shape is checked, so an hour of 99 would pass. The stamp is the first 19
// characters, without the milliseconds; the message starts after the 25 characters of the pattern
// and may be empty.
std::optional<log_line> parse_line(const std::string &line) {
    static constexpr std::string_view layout = "dddd-dd-dd dd:dd:dd.ddd, ";
    // Must come before the loop, which indexes the line up to the pattern's length.
    if (line.size() < layout.size()) return std::nullopt;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (layout[i] == 'd' ? !digit : line[i] != layout[i]) return std::nullopt;
    }
    return log_line{line.substr(0, 19), line.substr(layout.size())};
}

// getline drops the line feed, and a last line without one counts as a line too. A test that cares
// about the final line feed has to look at the text itself.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Logging into a private directory; logging is off again afterwards.
class Log : public ::testing::Test {
  protected:
    void SetUp() override {
        log_path_ = dir_.file("dravink.log");
        // Each test gets a fixture object of its own, and with it a log opened in that object's
        // directory.
        ASSERT_EQ(dravink::log_open(log_path_.c_str()), 0);
        g_log = 1;
    }
    // The gate is a global that outlives the fixture, so it is shut here, before the log is
    // closed.
    void TearDown() override {
        g_log = 0;
        dravink::log_close();
    }
    std::string log_text() const { return read_file(log_path_); }

    temp_dir dir_;
    std::string log_path_;
};

TEST_F(Log, LineLayoutInFileAndOnStderr) {
    // The log stamps with the precise wall clock; time() reads a coarse one
    // that can still show the second before for a few milliseconds.
    const auto wall_now = [] {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    const std::time_t before = wall_now();
    testing::internal::CaptureStderr();
    DLOG("[cfg] modbus timeout=%d", 1000);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string file = log_text();

    // Both outputs must hold the same bytes, time stamp included, so one line is formatted for
    // both.
    EXPECT_EQ(file, err);
    ASSERT_EQ(file.back(), '\n');
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 1u);
    const auto parsed = parse_line(lines[0]);
    ASSERT_TRUE(parsed) << lines[0];
    EXPECT_EQ(parsed->message, "[cfg] modbus timeout=1000");
    // Local time, to the second.
    std::tm tm{};
    std::istringstream(parsed->stamp) >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    // The stamp does not say whether daylight saving time applies; -1 lets mktime work it out.
    // With the 0 left by the initialiser, a summer stamp could come out an hour off and miss the
    // bounds below.
    tm.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&tm);
    // Both bounds are whole seconds like the stamp, so a line written within the same second as
    // the call before it still passes.
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, wall_now());
}

TEST_F(Log, MessagesUsePrintfRules) {
    testing::internal::CaptureStderr();
    // The braces are there to show that they pass through as plain text, and the last argument is
    // the largest 64-bit value.
    DLOG("%s|%5.2f|%x|%-3d|%%|{}|%llu", "a", 3.14159, 255, 7, 18446744073709551615ull);
    // Long enough to show that a message of some 3000 characters comes out whole.
    const std::string long_text(3000, 'x');
    DLOG("[mqtt] %s.", long_text.c_str());
    testing::internal::GetCapturedStderr();
    const auto lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(parse_line(lines[0]));
    EXPECT_EQ(parse_line(lines[0])->message, "a| 3.14|ff|7  |%|{}|18446744073709551615");
    ASSERT_TRUE(parse_line(lines[1]));
    EXPECT_EQ(parse_line(lines[1])->message, "[mqtt] " + long_text + ".");
}

// Outside text cannot forge a line: a payload with a line feed and a time
// stamp stays inside one line, escaped, in the file and on stderr.
TEST_F(Log, ControlBytesInAMessageAreEscapedInsideItsLine) {
    testing::internal::CaptureStderr();
    const char *payload = "{\"v\":1}\n2024-05-01 13:45:07.000, [cfg] forged\x1b[2J";
    DLOG("[mqtt] got message '%s' for topic '%s'", payload, "w/b");
    const std::string err = testing::internal::GetCapturedStderr();
    const auto lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(parse_line(lines[0]));
    // The line feed appears as a backslash and an n, and the escape byte as the four characters
    // \x1b. Quotes and braces stay as they are.
    EXPECT_EQ(parse_line(lines[0])->message,
              "[mqtt] got message '{\"v\":1}\\n2024-05-01 13:45:07.000, [cfg] forged\\x1b[2J' "
              "for topic 'w/b'");
    EXPECT_EQ(err, log_text());
}

TEST_F(Log, AHugeMessageIsCutWithItsLength) {
    testing::internal::CaptureStderr();
    DLOG("[mqtt] %s", std::string(5 * 1024 * 1024, 'x').c_str());
    testing::internal::GetCapturedStderr();
    const auto lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), 1u);
    // The first 8192 bytes of the message are kept: 7 for "[mqtt] " and 8185 of the text. The note
    // after them gives the full length, 5242880 + 7 = 5242887, and comes on top of the 8192.
    EXPECT_EQ(parse_line(lines[0])->message,
              "[mqtt] " + std::string(8192 - 7, 'x') + "... (5242887 bytes)");
}

// A flood from one place is one line, and the shutdown's flush says how
// many were folded.
TEST_F(Log, AFloodOfOneLineIsFolded) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) DLOG("[modbus] Expansion Port1:RTU Error modbus connecting");
    DLOG("[modbus] something else");
    log_flush_folds();
    testing::internal::GetCapturedStderr();
    std::vector<std::string> messages;
    for (const auto &l : lines_of(log_text())) messages.push_back(parse_line(l)->message);
    // The first of the 1000 lines is written at once and the other 999 are counted. A different
    // line in between does not end the fold: the count comes out at the flush, after it.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"[modbus] Expansion Port1:RTU Error modbus connecting",
                                        "[modbus] something else",
                                        "[modbus] Expansion Port1:RTU Error modbus connecting "
                                        "[999 identical lines folded]"}));
}

TEST_F(Log, GateOffFormatsNothing) {
    g_log = 0;
    int evaluated = 0;
    testing::internal::CaptureStderr();
    // The increment shows whether the argument was evaluated: with the gate off, DLOG must leave
    // its arguments alone, so they must not carry side effects the program needs.
    DLOG("%d", ++evaluated);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(log_text(), "");
}

// Each level keeps its own lines and those above, in their own words; a
// line below it is not even formatted.
TEST_F(Log, LevelKeepsItsLinesAndThoseAbove) {
    struct level_case {
        dravink::log_level level;
        std::vector<std::string> kept;
        // How many of the three calls evaluate their argument. The numbers in the kept texts
        // follow from it: at warn the info line is skipped without counting, so the warning is "w
        // 1" and not "w 2".
        int evaluated;
    };
    const level_case cases[] = {
        {dravink::log_level::info, {"i 1", "w 2", "e 3"}, 3},
        {dravink::log_level::warn, {"w 1", "e 2"}, 2},
        {dravink::log_level::error, {"e 1"}, 1},
    };
    for (const level_case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        // Every case starts with an empty file: the log is closed, its file removed and a new one
        // opened, or the lines of the case before would be counted again.
        dravink::log_close();
        std::filesystem::remove(log_path_);
        ASSERT_EQ(dravink::log_open(log_path_.c_str()), 0);
        g_log_level = static_cast<int>(c.level);
        int evaluated = 0;
        testing::internal::CaptureStderr();
        DLOG("i %d", ++evaluated);
        DLOG_WARN("w %d", ++evaluated);
        DLOG_ERROR("e %d", ++evaluated);
        testing::internal::GetCapturedStderr();
        // The level is a global too; the other tests expect their DLOG lines to pass at 0.
        g_log_level = 0;
        EXPECT_EQ(evaluated, c.evaluated);
        std::vector<std::string> messages;
        for (const std::string &l : lines_of(log_text()))
            messages.push_back(parse_line(l)->message);
        EXPECT_EQ(messages, c.kept);
    }
}

TEST(LogLevel, ParsesTheThreeNamesInAnyCase) {
    EXPECT_EQ(dravink::log_level_parse("info"), dravink::log_level::info);
    EXPECT_EQ(dravink::log_level_parse("WARN"), dravink::log_level::warn);
    EXPECT_EQ(dravink::log_level_parse("Error"), dravink::log_level::error);
    // A name must match as a whole: abbreviations, longer words, a trailing space and numbers are
    // refused.
    for (const char *other : {"", "warning", "debug", "err", "info ", "2"})
        EXPECT_EQ(dravink::log_level_parse(other), std::nullopt) << other;
}

// Lines from many threads never interleave.
TEST_F(Log, ConcurrentLinesStayWhole) {
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            // Thread and line number make every text different, so none may be folded and all 2000
            // must arrive.
            for (int i = 0; i < per_thread; ++i) DLOG("[modbus] thread %d line %d end", t, i);
        });
    for (auto &w : workers) w.join();
    testing::internal::GetCapturedStderr();
    const auto lines = lines_of(log_text());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    for (const auto &l : lines) {
        const auto parsed = parse_line(l);
        ASSERT_TRUE(parsed) << l;
        // A line cut short or mixed with another would lose its known start or its known end.
        ASSERT_EQ(parsed->message.rfind("[modbus] thread ", 0), 0u) << l;
        ASSERT_EQ(parsed->message.substr(parsed->message.size() - 4), " end") << l;
    }
}

// Writes numbered lines of about 1 KiB past four rotations and checks that
// exactly four old files remain, each within 5 MB, holding consecutive lines.
TEST_F(Log, RotatesAt5MBKeepingFourFiles) {
    const std::string pad(1000, 'p');
    // A line takes 1039 bytes: 25 of stamp, 13 of tag and number, the padding and a line feed. All
    // of them make about 31 MB, more than five files of 5 MB can hold, so the oldest lines must be
    // gone.
    constexpr int total = 30000;  // about 30 MB
    testing::internal::CaptureStderr();
    for (int i = 0; i < total; ++i) DLOG("[csv] %06d %s", i, pad.c_str());
    testing::internal::GetCapturedStderr();

    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(e.path().filename().string());
    // The directory iterator gives the names in no set order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dravink.log", "dravink.log.1", "dravink.log.2",
                                               "dravink.log.3", "dravink.log.4"}));

    // Oldest first: .4, .3, .2, .1, then the current file.
    int expected_next = -1;
    for (const char *name :
         {"dravink.log.4", "dravink.log.3", "dravink.log.2", "dravink.log.1", "dravink.log"}) {
        SCOPED_TRACE(name);
        const std::string text = read_file(dir_.file(name));
        EXPECT_LE(text.size(), dravink::LOG_MAX_SIZE);
        if (std::string(name) != "dravink.log") {
            // A rotated file must be nearly full, within about two lines of the limit; the current
            // file may have any size.
            EXPECT_GT(text.size(), dravink::LOG_MAX_SIZE - 2 * 1100);
        }
        for (const auto &l : lines_of(text)) {
            const auto parsed = parse_line(l);
            ASSERT_TRUE(parsed) << l;
            // The number is the six digits after the six characters of "[csv] ".
            const int n = std::stoi(parsed->message.substr(6, 6));
            if (expected_next >= 0) {
                ASSERT_EQ(n, expected_next);
            }
            expected_next = n + 1;
        }
    }
    // The last line written, 29999, must be the last one found, so nothing is missing at the end
    // either.
    EXPECT_EQ(expected_next, total);
}

TEST_F(Log, AppendsToAnExistingFile) {
    // SetUp has already opened this file, so the log is closed before its content is replaced and
    // then opened again.
    dravink::log_close();
    const std::string old = "2024-01-01 00:00:00.000, [cfg] old line\n";
    dir_.write("dravink.log", old);
    ASSERT_EQ(dravink::log_open(log_path_.c_str()), 0);
    testing::internal::CaptureStderr();
    DLOG("[cfg] new line");
    testing::internal::GetCapturedStderr();
    const std::string text = log_text();
    // The old line must still be at the very start, which fails if opening empties the file.
    ASSERT_EQ(text.rfind(old, 0), 0u);
    EXPECT_EQ(lines_of(text).size(), 2u);
}

TEST(LogOpen, UnopenableFileLogsNothing) {
    temp_dir dir;
    // The parent directories do not exist, so opening gives 1. Without an open log, stderr stays
    // silent as well, even with the gate on.
    EXPECT_EQ(dravink::log_open(dir.file("no/such/dir/dravink.log").c_str()), 1);
    g_log = 1;
    testing::internal::CaptureStderr();
    DLOG("[cfg] lost");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_log = 0;
    dravink::log_close();
}

// The whole set-up at private places: configuration file byte for byte, the
// directory command, the result line; a second call changes nothing.
TEST(LogInit, WritesConfOnceAndRefusesSecondCall) {
    temp_dir dir;
    const std::string conf = dir.file("dravink_zlog.conf");
    const std::string logdir = dir.file("dravink");
    // Makes the directory when it is missing, as it is here; the log file can be created only
    // after this command has run.
    const std::string cmd = "test -e " + logdir + "/ || mkdir " + logdir + "/";
    const std::string file = logdir + "/dravink.log";
    const dravink::log_places places{conf.c_str(), cmd.c_str(), file.c_str()};

    testing::internal::CaptureStderr();
    EXPECT_EQ(dravink::log_init(places), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kwo_zlog_init rc=0\r\n");
    // The file's text is fixed: it names a path under /tmp/dravink although this log was set up in
    // a private directory.
    const std::string expected_conf =
        "[formats]\n"
        "hdr_fmt = \"%d.%ms, %m%n\"\n"
        "[rules]\n"
        "dravink.*       \"/tmp/dravink/dravink.log\", 5mb *4;hdr_fmt\n"
        "dravink.*       >stderr;hdr_fmt\n";
    EXPECT_EQ(expected_conf.size(), 134u);
    EXPECT_EQ(read_file(conf), expected_conf);
    EXPECT_TRUE(std::filesystem::is_directory(logdir));
    EXPECT_TRUE(std::filesystem::exists(file));

    // The configuration is altered and another log file named, so that a second call which wrote
    // or opened anything would show. It must return -1 and print no result line.
    dir.write("dravink_zlog.conf", "changed");
    const std::string other = dir.file("other.log");
    const dravink::log_places again{conf.c_str(), "true", other.c_str()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(dravink::log_init(again), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(conf), "changed");
    EXPECT_FALSE(std::filesystem::exists(other));
    dravink::log_close();
}

}  // namespace
