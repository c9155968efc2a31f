// Running the token program: small shell scripts stand in for it, each
// showing one thing the first line must survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "init/token_program.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::token_first_line;
using dravink::TOKEN_LINE_MAX;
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
    // The second argument holds a blank and must still arrive whole as $2. Output without a line
    // feed is returned without one, a zero byte ends the line, and 5000 bytes with no line feed
    // are cut to TOKEN_LINE_MAX. A failing exit with no output gives an empty string.
    for (const row &r : {
             row{"Echo", "echo \"tok for $1 with $2\"\necho second\n",
                 "tok for hub/devices/dev with a b\n"},
             row{"StderrDiscarded", "echo noise >&2\necho tok\n", "tok\n"},
             row{"NoLineFeed", "printf tok\n", "tok"},
             row{"Nothing", "exit 3\n", ""},
             row{"EmptyLine", "echo\n", "\n"},
             row{"ZeroByteEnds", "printf 'ab\\000cd\\n'\n", "ab"},
             row{"Long", "head -c 5000 /dev/zero | tr '\\0' t\n", std::string(TOKEN_LINE_MAX, 't')},
         }) {
        SCOPED_TRACE(r.name);
        temp_dir dir;
        EXPECT_EQ(token_first_line(program(dir, r.body).c_str(), "hub/devices/dev", "a b"), r.line);
    }
}

TEST(TokenProgram, ArgumentsReachItUnchangedWithoutAShell) {
    temp_dir dir;
    const std::string out = dir.file("args");
    // The script ends each argument it receives with a bar, so a split, joined or expanded
    // argument would change the recorded text.
    const std::string path =
        program(dir, "for a in \"$@\"; do printf '%s|' \"$a\"; done > " + out + "\necho ok\n");
    EXPECT_EQ(token_first_line(path.c_str(), "h;$(touch x)/devices/'c'", "k\"ey *"), "ok\n");
    EXPECT_EQ(read_file(out), "h;$(touch x)/devices/'c'|k\"ey *|");
    EXPECT_NE(::access(dir.file("x").c_str(), F_OK), 0);
}

TEST(TokenProgram, MissingOrNotExecutableGivesNothing) {
    temp_dir dir;
    EXPECT_EQ(token_first_line(dir.file("none").c_str(), "r", "k"), "");
    // Unlike program(), this leaves out the chmod to 0700, so the script has valid contents but is
    // not made executable.
    const std::string path = dir.write("plain", "#!/bin/sh\necho tok\n");
    EXPECT_EQ(token_first_line(path.c_str(), "r", "k"), "");
}

// A program that keeps writing after its first line is not waited on for
// ever: closing the pipe ends it.
TEST(TokenProgram, ProgramThatKeepsWritingEnds) {
    temp_dir dir;
    // exec puts yes in the shell's place, so the writer itself gets SIGPIPE once the read end
    // closes. Waiting for it before closing would hang, since yes blocks on a full pipe and does
    // not exit.
    EXPECT_EQ(token_first_line(program(dir, "echo tok\nexec yes\n").c_str(), "r", "k"), "tok\n");
}

}  // namespace
