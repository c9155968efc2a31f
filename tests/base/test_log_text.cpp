// What the log does to a message's text: control bytes escaped, long
// messages and payloads cut with their length stated.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/log_text.h"

namespace {

// Runs the log's text rules on literal inputs and compares exact outputs. One table of cases
// drives a parameterised test that holds two functions to each other: the escaping, and the check
// that says whether a text needs it. The length limits are probed on both sides of their bounds,
// 8192 bytes for a message and 1024 for a payload.
struct escape_case {
    const char *name;
    std::string in;
    std::string out;
};

void PrintTo(const escape_case &c, std::ostream *os) {
    *os << c.name;
}

class LogEscape : public ::testing::TestWithParam<escape_case> {};

TEST_P(LogEscape, WritesControlBytesAsEscapes) {
    const escape_case &c = GetParam();
    // The prefix proves that log_escape appends to out and keeps what is already there.
    std::string out = "kept:";
    dravink::log_escape(c.in, out);
    EXPECT_EQ(out, "kept:" + c.out);
    EXPECT_EQ(dravink::log_needs_escape(c.in), c.in != c.out);
}

// A backslash is not doubled, so a real line feed and a typed backslash followed by n come out
// alike: the escaping cannot be undone from the log.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LogEscape,
    ::testing::Values(
        escape_case{"Plain", "[mqtt] got message '{\"a\":1}'", "[mqtt] got message '{\"a\":1}'"},
        escape_case{"Empty", "", ""},
        escape_case{"ForgedLine", "x\n2024-05-01 13:45:07.000, [cfg] forged",
                    "x\\n2024-05-01 13:45:07.000, [cfg] forged"},
        escape_case{"CarriageReturnAndTab", "a\rb\tc", "a\\rb\\tc"},
        escape_case{"TerminalEscape", "\x1b[31mred", "\\x1b[31mred"},
        escape_case{"LowestAndDelete", std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
        escape_case{"BackslashStays", "C:\\dir\\n", "C:\\dir\\n"},
        escape_case{"Utf8Stays",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e \xe2\x82\xac",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e \xe2\x82\xac"},
        escape_case{"HighBytesStay", "\x80\xff", "\x80\xff"}));

TEST(LogLimit, CutsAboveTheMessageLimitWithTheLength) {
    using dravink::LOG_MESSAGE_MAX;
    for (const std::size_t n : {LOG_MESSAGE_MAX - 1, LOG_MESSAGE_MAX}) {
        std::string out;
        dravink::log_limit_message(std::string(n, 'a'), out);
        EXPECT_EQ(out, std::string(n, 'a'));
    }
    std::string out;
    dravink::log_limit_message(std::string(LOG_MESSAGE_MAX + 1, 'a'), out);
    // The limit counts only the kept text: 8193 bytes in give 8192 bytes plus the note, so the
    // result is longer than the limit.
    EXPECT_EQ(out, std::string(LOG_MESSAGE_MAX, 'a') + "... (8193 bytes)");
}

TEST(LogCut, ShowsAtMostTheBoundAndStatesTheLength) {
    using dravink::LOG_PAYLOAD_MAX;
    struct {
        std::size_t len;
        int shown;
        const char *note;
    } const cases[] = {
        {0, 0, ""},
        {LOG_PAYLOAD_MAX - 1, static_cast<int>(LOG_PAYLOAD_MAX) - 1, ""},
        {LOG_PAYLOAD_MAX, static_cast<int>(LOG_PAYLOAD_MAX), ""},
        {LOG_PAYLOAD_MAX + 1, static_cast<int>(LOG_PAYLOAD_MAX), "... (1025 bytes)"},
        {5u * 1024 * 1024, static_cast<int>(LOG_PAYLOAD_MAX), "... (5242880 bytes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        // log_cut gets only the length, never the text: 1025 gives shown 1024 and a note, 1024
        // gives an empty note.
        const dravink::log_cut cut(c.len);
        EXPECT_EQ(cut.shown, c.shown);
        EXPECT_STREQ(cut.note, c.note);
    }
}

}  // namespace
