// The command line of a direct method: its exact text, and the quoting of
// the payload checked against the real /bin/sh with payloads that try to
// break out of the word.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "directmethods/command_line.h"

namespace {

// What /bin/sh makes of the word: printf prints its argument unchanged.
std::string through_shell(const std::string &word) {
    const std::string command = "printf %s " + word;
    std::FILE *p = ::popen(command.c_str(), "r");
    if (!p) return "(popen failed)";
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "(shell failed)";
    return out;
}

std::string quoted(const std::string &text) {
    std::string out;
    dravink::shell_quote_append(out, text);
    return out;
}

TEST(DirectMethodsCommand, ScriptOfTheSlotAndOneQuotedWord) {
    std::string out;
    ASSERT_TRUE(dravink::direct_methods_command(0, "now", out));
    EXPECT_EQ(out, "/tmp/dravink/script-1.sh 'now'");
    ASSERT_TRUE(dravink::direct_methods_command(9, "", out));
    EXPECT_EQ(out, "/tmp/dravink/script-10.sh ''");
    ASSERT_TRUE(dravink::direct_methods_command(2, "it's", out));
    EXPECT_EQ(out, "/tmp/dravink/script-3.sh 'it'\\''s'");
}

TEST(DirectMethodsCommand, QuotingTable) {
    // clang-format off
    const struct { const char *label; std::string text; std::string word; } cases[] = {
        {"plain", "abc", "'abc'"},
        {"empty", "", "''"},
        {"one quote", "'", "''\\'''"},
        {"two quotes", "''", "''\\'''\\'''"},
        {"quote inside", "a'b", "'a'\\''b'"},
        {"double quote", "\"", "'\"'"},
        {"backslash", "\\", "'\\'"},
        {"newline", "a\nb", "'a\nb'"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(quoted(c.text), c.word);
    }
}

TEST(DirectMethodsCommand, ShellGetsThePayloadBackUnchanged) {
    const dravink::test::temp_dir dir;
    const std::string marker = dir.file("ran");
    std::string invalid_utf8 = "\xff\xfe\xc3\x28 \xe2\x82";
    std::string big;
    // Each single quote grows by three characters on the command line, which
    // the system takes up to 128 KiB long: mostly other characters here.
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "line " + std::to_string(i) + ": \"x\" $y `z` ;|&\n";
    big += "'";
    // clang-format off
    const struct { const char *label; std::string payload; } cases[] = {
        {"single quotes", "it's 'quoted' ''"},
        {"quote at the ends", "'a'"},
        {"double quotes", "say \"hi\""},
        {"semicolon", "x; touch " + marker},
        {"and-and", "x && touch " + marker},
        {"pipe", "x | touch " + marker},
        {"command substitution", "$(touch " + marker + ")"},
        {"backticks", "`touch " + marker + "`"},
        {"closing the quote", "'; touch " + marker + "; '"},
        {"quote and backslash", "\\'; touch " + marker + "; echo \\'"},
        {"variables", "$HOME ${PATH} $$ $1 $@"},
        {"newlines", "first\nsecond\n\ntouch " + marker + "\n"},
        {"leading dash", "-n"},
        {"leading dashes", "--help"},
        {"glob", "* ? [a-z]"},
        {"redirection", "> " + marker},
        {"background", "& touch " + marker},
        {"tabs and carriage returns", "\t\r\t"},
        {"invalid utf-8", invalid_utf8},
        {"utf-8", "grüße 温度"},
        {"100 KB", big},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string got = through_shell(quoted(c.payload));
        EXPECT_TRUE(got == c.payload) << "sent " << c.payload.size() << " bytes, got " << got.size()
                                      << ": " << got.substr(0, 200);
        EXPECT_FALSE(std::filesystem::exists(marker)) << "the payload ran as a command";
    }
}

}  // namespace
