// Opening the files read at start: only regular files of bounded size,
// without ever blocking, each refusal said in words; UTF-16 text recognised;
// a UTF-8 byte-order mark skipped by the INI reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "config/ini.h"
#include "config/input_file.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::temp_dir;
using namespace std::chrono_literals;

// Runs f on a thread of its own and fails, instead of hanging, when it blocks.
template <typename F>
auto within_a_second(F f) {
    // The launch policy is spelled out because the default one may defer f; wait_for would then
    // return deferred instead of ready, and a call that does not block would be reported as
    // blocked.
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(1s) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        // The future's destructor waits for its thread, so returning or throwing from here would
        // hang on the blocked call. _Exit runs no destructors, so the case's temp_dir is not
        // destroyed and the tests after this one do not run.
        std::_Exit(1);  // the blocked thread cannot be joined
    }
    return done.get();
}

TEST(InputFile, RegularFileIsOpened) {
    temp_dir dir;
    const std::string path = dir.write("config", "[CFG_INFO]\n");
    input_status st;
    std::FILE *f = input_open(path.c_str(), &st);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(st.problem, input_problem::none);
    EXPECT_EQ(input_check(path.c_str()).problem, input_problem::none);
    EXPECT_EQ(input_describe(st), "");
}

TEST(InputFile, EverythingButARegularFileIsRefusedAtOnce) {
    temp_dir dir;
    const std::string fifo = dir.file("fifo");
    // Nobody opens the writing end, so a plain open for reading would wait here for a writer; this
    // is the case the time limit below is for.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir(dir.file("directory").c_str(), 0700);
    const std::string big = dir.file("big");
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the bound: 16777216 + 1 = 16777217, the size quoted in the expected text.
        // ftruncate sets the size without writing the data.
        ASSERT_EQ(::ftruncate(fd, INPUT_FILE_MAX + 1), 0);  // sparse
        ::close(fd);
    }
    const std::string limit = dir.file("limit");
    {
        const int fd = ::open(limit.c_str(), O_WRONLY | O_CREAT, 0600);
        // Exactly the bound, which is still accepted, so the limit is inclusive.
        ASSERT_EQ(::ftruncate(fd, INPUT_FILE_MAX), 0);
        ::close(fd);
    }
    // A directory counts as cannot_open, with the system's own error text, while a FIFO and a
    // device count as not_regular and are named by their kind.
    const struct {
        std::string path;
        input_problem problem;
        std::string describe;
    } cases[] = {
        {fifo, input_problem::not_regular, "is a FIFO, not a regular file"},
        {"/dev/zero", input_problem::not_regular, "is a character device, not a regular file"},
        {dir.file("directory"), input_problem::cannot_open, "cannot be opened: Is a directory"},
        {dir.file("missing"), input_problem::cannot_open,
         "cannot be opened: No such file or directory"},
        {big, input_problem::too_large, "is 16777217 bytes, more than the 16777216 read"},
        {limit, input_problem::none, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        input_status st;
        // Capturing c and st by reference is sound because within_a_second returns only once the
        // thread has finished, and otherwise ends the process.
        std::FILE *f = within_a_second([&] { return input_open(c.path.c_str(), &st); });
        EXPECT_EQ(f != nullptr, c.problem == input_problem::none);
        if (f) std::fclose(f);
        EXPECT_EQ(st.problem, c.problem);
        EXPECT_EQ(input_describe(st), c.describe);
    }
}

TEST(InputFile, Utf16TextIsRecognised) {
    temp_dir dir;
    // Rows with zero bytes give their length explicitly, since a string built from a plain literal
    // would stop at the first zero.
    const struct {
        const char *name;
        std::string bytes;
        bool utf16;
    } cases[] = {
        {"le-bom", std::string("\xFF\xFE[\0C\0", 6), true},
        {"be-bom", std::string("\xFE\xFF\0[\0C", 6), true},
        {"le-no-bom", std::string("[\0C\0F\0", 6), true},
        {"be-no-bom", std::string("\0[\0C\0F", 6), true},
        {"utf8-bom", "\xEF\xBB\xBF[CFG_INFO]\n", false},
        {"ascii", "[CFG_INFO]\n", false},
        {"zeros", std::string(4, '\0'), false},
        {"one-byte", "[", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.bytes);
        const input_status st = input_check(path.c_str());
        // Rows marked false only require that the text is not taken for UTF-16; what else the
        // status says is left open.
        EXPECT_EQ(st.problem == input_problem::utf16, c.utf16);
        if (c.utf16) {
            EXPECT_EQ(input_describe(st), "is UTF-16 text (save it as UTF-8)");
        }
    }
}

TEST(IniInputFile, ByteOrderMarkBeforeTheSectionIsSkipped) {
    temp_dir dir;
    const std::string path =
        dir.write("config", "\xEF\xBB\xBF[CFG_INFO]\nmqtt_port=1884\nmqtt_host=broker\n");
    // The fallback 1883 differs from the stored 1884, so getting 1884 proves that the section line
    // was recognised behind the mark.
    EXPECT_EQ(ini_get_long(INI_SECTION, "mqtt_port", 1883, path.c_str()), 1884);
    EXPECT_EQ(ini_get_string("mqtt_host", path.c_str()), "broker");
    // Only at the very start: a mark on a later line is part of that line.
    const std::string later =
        dir.write("later", "[CFG_INFO]\n\xEF\xBB\xBFmqtt_port=1884\nmqtt_qos=2\n");
    // The mark becomes part of the key, so mqtt_port is not found and the fallback comes back;
    // mqtt_qos on the next line is still read.
    EXPECT_EQ(ini_get_long(INI_SECTION, "mqtt_port", 1883, later.c_str()), 1883);
    EXPECT_EQ(ini_get_long(INI_SECTION, "mqtt_qos", 0, later.c_str()), 2);
}

TEST(IniInputFile, FifoDeviceAndUtf16ReadAsMissingWithoutBlocking) {
    temp_dir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The 32 bytes are the 2-byte mark and 15 characters of 2 bytes each, spelling a valid section
    // with k=v. The key is there, so reading it as missing comes from the encoding.
    const std::string utf16 = dir.write(
        "utf16", std::string("\xFF\xFE[\0C\0F\0G\0_\0I\0N\0F\0O\0]\0\n\0k\0=\0v\0\n\0", 32));
    for (const std::string &path : {fifo, std::string("/dev/zero"), utf16}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(within_a_second([&] { return ini_get_string("k", path.c_str()); }), std::nullopt);
        EXPECT_EQ(within_a_second([&] { return ini_get_long(INI_SECTION, "k", 7, path.c_str()); }),
                  7);
    }
}

}  // namespace
