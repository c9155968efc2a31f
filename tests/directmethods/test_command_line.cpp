// The command line of a direct method: its exact text, and the quoting of
// the payload checked with a real script run the way the worker runs it:
// payloads that try to break out of the word must arrive as its one argument,
// byte for byte, and nothing in them may run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "directmethods/command_line.h"
#include "directmethods/script_run.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::read_file;

// Runs "<script> <word>" through /bin/sh as the worker does; the script
// writes the number of its arguments and its first argument to files, which
// this returns as "<count>:<argument>".
std::string through_script(const dravink::test::temp_dir &dir, const std::string &word) {
    const std::string script = dir.file("script.sh");
    if (!std::filesystem::exists(script)) {
        std::ofstream(script) << "#!/bin/sh\nprintf %s \"$#\" > " << dir.file("argc")
                              << "\nprintf %s \"$1\" > " << dir.file("arg") << "\n";
        ::chmod(script.c_str(), 0755);
    }
    std::filesystem::remove(dir.file("argc"));
    std::filesystem::remove(dir.file("arg"));
    const std::string command = script + " " + word;
    if (dravink::script_run(command.c_str(), {}) != dravink::script_result::succeeded)
        return "(the script failed)";
    return read_file(dir.file("argc")) + ":" + read_file(dir.file("arg"));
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

// The size counted without building the line is the built line's, and the
// longest payload gives the longest command line the system passes as one
// argument (its zero byte included); one byte more, or one quote, does not.
TEST(DirectMethodsCommand, SizeAndTheArgumentBound) {
    for (const auto &[slot, text] :
         {std::pair<std::uint32_t, std::string>{0, "now"}, {9, ""}, {2, "it's 'x''"}}) {
        std::string out;
        ASSERT_TRUE(dravink::direct_methods_command(slot, text, out));
        EXPECT_EQ(dravink::direct_methods_command_size(slot, text), out.size());
    }
    const std::size_t max = dravink::direct_methods_payload_max();
    EXPECT_EQ(dravink::direct_methods_command_size(0, std::string(max, 'a')) + 1,
              dravink::direct_methods_argument_max());
    EXPECT_EQ(dravink::direct_methods_argument_max(),
              32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    // The system's own limit: a command line of that many bytes less its
    // zero byte runs, one byte more cannot be passed to the shell at all.
    const std::size_t most = dravink::direct_methods_argument_max() - 1;
    const std::string runs = ": " + std::string(most - 2, 'a');
    EXPECT_EQ(dravink::script_run(runs.c_str(), {}), dravink::script_result::succeeded);
    const std::string too_long = runs + "a";
    EXPECT_EQ(dravink::script_run(too_long.c_str(), {}), dravink::script_result::failed);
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

TEST(DirectMethodsCommand, ScriptGetsThePayloadAsItsOneArgument) {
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
        {"empty", ""},
        {"blanks", "  two  words "},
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
        const std::string got = through_script(dir, quoted(c.payload));
        EXPECT_TRUE(got == "1:" + c.payload) << "sent " << c.payload.size() << " bytes, got "
                                             << got.size() << ": " << got.substr(0, 200);
        EXPECT_FALSE(std::filesystem::exists(marker)) << "the payload ran as a command";
    }
}

}  // namespace
