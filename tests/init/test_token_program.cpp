// Running the token program: small shell scripts stand in for it, each
// showing one thing the first line must survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "init/token_program.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::TOKEN_LINE_MAX;
using dravink::token_run;
using dravink::token_status;
using dravink::test::read_file;
using dravink::test::temp_dir;

// Writes body as a shell script that its owner may execute. The script lies inside dir, so dir
// must outlive the run.
std::string program(const temp_dir &dir, const std::string &body) {
    const std::string path = dir.write("tokmint", "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
}

TEST(TokenProgram, FirstLineWithItsLineFeed) {
    struct row {
        const char *name;
        std::string body;
        std::string line;
    };
    for (const row &r : {
             row{"Echo", "echo \"tok for $1 with $2\"\necho second\n",
                 "tok for hub/devices/dev with a b\n"},
             row{"StderrDiscarded", "echo noise >&2\necho tok\n", "tok\n"},
             row{"NoLineFeed", "printf tok\n", "tok"},
             row{"Nothing", "exit 3\n", ""},
             row{"EmptyLine", "echo\n", "\n"},
             row{"ZeroByteEnds", "printf 'ab\\000cd\\n'\n", "ab"},
             row{"LongestLine", "head -c 1022 /dev/zero | tr '\\0' t\necho\n",
                 std::string(TOKEN_LINE_MAX - 1, 't') + "\n"},
             row{"LongestWithoutLineFeed", "head -c 1023 /dev/zero | tr '\\0' t\n",
                 std::string(TOKEN_LINE_MAX, 't')},
         }) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        const dravink::token_result t =
            token_run(program(dir, r.body).c_str(), "hub/devices/dev", "a b");
        EXPECT_EQ(t.line, r.line);
        EXPECT_EQ(t.status, token_status::done);
    }
}

// At either bound the program is ended with everything it started (its
// process group), and no password comes of it.
TEST(TokenProgram, BoundsEndTheWholeGroup) {
    struct row {
        const char *name;
        std::string body;
        token_status status;
    };
    for (const row &r : {
             row{"NeverEndsSilent", "sleep 100 & echo $! > PID\nwait\n", token_status::timed_out},
             row{"LineButNeverEnds", "sleep 100 & echo $! > PID\necho tok\nwait\n",
                 token_status::timed_out},
             row{"LineTooLong", "sleep 100 & echo $! > PID\nexec yes t | tr -d '\\n'\n",
                 token_status::too_long},
         }) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        const std::string body = "cd " + dir.path().string() + "\n" + r.body;
        const auto start = std::chrono::steady_clock::now();
        const dravink::token_result t =
            token_run(program(dir, body).c_str(), "r", "k", std::chrono::milliseconds(500));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(t.status, r.status);
        EXPECT_EQ(t.line, "");
        // The background sleep was in the group: it is gone too (a zombie
        // at most, until init reaps it).
        const std::string pid = read_file(dir.file("PID"));
        ASSERT_FALSE(pid.empty());
        // A process killed while it runs on another core is gone a moment
        // later, not at once.
        const std::string stat = "/proc/" + pid.substr(0, pid.size() - 1) + "/stat";
        const auto gone = [&] {
            const std::string state = read_file(stat);
            return state.empty() || state.find(") Z ") != std::string::npos;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!gone() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(gone()) << read_file(stat);
    }
}

TEST(TokenProgram, ArgumentsReachItUnchangedWithoutAShell) {
    temp_dir dir;
    const std::string out = dir.file("args");
    const std::string path =
        program(dir, "for a in \"$@\"; do printf '%s|' \"$a\"; done > " + out + "\necho ok\n");
    EXPECT_EQ(token_run(path.c_str(), "h;$(touch x)/devices/'c'", "k\"ey *").line, "ok\n");
    EXPECT_EQ(read_file(out), "h;$(touch x)/devices/'c'|k\"ey *|");
    EXPECT_NE(::access(dir.file("x").c_str(), F_OK), 0);
}

TEST(TokenProgram, MissingOrNotExecutableGivesNothing) {
    temp_dir dir;
    EXPECT_EQ(token_run(dir.file("none").c_str(), "r", "k").line, "");
    const std::string path = dir.write("plain", "#!/bin/sh\necho tok\n");
    EXPECT_EQ(token_run(path.c_str(), "r", "k").line, "");
}

// A program that keeps writing after its first line is not waited on for
// ever: closing the pipe ends it.
TEST(TokenProgram, ProgramThatKeepsWritingEnds) {
    temp_dir dir;
    EXPECT_EQ(token_run(program(dir, "echo tok\nexec yes\n").c_str(), "r", "k").line, "tok\n");
}

}  // namespace
