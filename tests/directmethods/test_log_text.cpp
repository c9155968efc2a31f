// Outside text in log lines: control characters become escapes, every other
// byte stays.
#include <gtest/gtest.h>

#include <string>

#include "directmethods/log_text.h"

namespace {

// Feeds log_text_escape one input per row and compares the complete result. Line feed, carriage
// return and tab get their short escapes, while other control characters become \x and two
// lower-case hex digits, so a bell turns into \x07.
TEST(DirectMethodsLogText, EscapeTable) {
    // clang-format off
    const struct { const char *label; std::string in; std::string out; } cases[] = {
        {"plain", "reboot in 5 s", "reboot in 5 s"},
        {"empty", "", ""},
        {"line feed", "a\nb", "a\\nb"},
        {"forged log line", "x\n2026-01-01 00:00:00.000 [mqtt] y",
         "x\\n2026-01-01 00:00:00.000 [mqtt] y"},
        {"carriage return and tab", "\r\t", "\\r\\t"},
        {"escape and bell", "\x1b[2J\a", "\\x1b[2J\\x07"},
        {"zero byte", std::string("a\0b", 3), "a\\x00b"},
        {"delete", "\x7f", "\\x7f"},
        {"backslash kept", "C:\\new", "C:\\new"},
        {"utf-8 kept", "grüße", "grüße"},
        {"high bytes kept", "\xff\x80", "\xff\x80"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Comparing std::string objects includes embedded zero bytes, which is why that row gives
        // its length of 3 explicitly.
        EXPECT_EQ(dravink::log_text_escape(c.in), c.out);
    }
}

}  // namespace
