// Directories under a place every user can write: which ones are taken, the
// mode of one that is made, and files opened and removed only as regular
// files inside a taken one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/safe_dir.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dravink::dir_verdict;
using dravink::safe_dir;
using dravink::safe_dir_open;
using dravink::test::read_file;
using dravink::test::temp_dir;
using dravink::test::umask_scope;

mode_t mode_of(const fs::path &p) {
    return dravink::test::mode_of(p.string());
}

safe_dir open_in(const temp_dir &parent, const char *name, bool make = true) {
    return safe_dir_open(AT_FDCWD, parent.file(name).c_str(), make, 0755);
}

TEST(SafeDir, MadeWithItsModeWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        temp_dir parent;
        umask_scope scope(mask);
        const safe_dir d = open_in(parent, "dravink");
        ASSERT_TRUE(d.ok()) << dravink::safe_dir_describe(d);
        EXPECT_EQ(mode_of(parent.path() / "dravink"), 0755u);
        // Taken again as it is.
        EXPECT_TRUE(open_in(parent, "dravink").ok());
    }
}

// Every way another user could steer the directory, and what is said.
TEST(SafeDir, RefusedWhenAnotherUserCouldSteerIt) {
    struct row {
        const char *label;
        void (*prepare)(const fs::path &p);
        dir_verdict verdict;
        const char *said;
    };
    const row rows[] = {
        {"symbolic link to a directory",
         [](const fs::path &p) {
             fs::create_directory(p.string() + ".target");
             fs::create_directory_symlink(p.string() + ".target", p);
         },
         dir_verdict::symlink, "is a symbolic link"},
        {"dangling symbolic link",
         [](const fs::path &p) { fs::create_symlink(p.string() + ".nowhere", p); },
         dir_verdict::symlink, "is a symbolic link"},
        {"a file", [](const fs::path &p) { std::ofstream(p) << "x"; }, dir_verdict::not_directory,
         "is not a directory"},
        {"world-writable",
         [](const fs::path &p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         },
         dir_verdict::writable_by_others, "can be written by other users (mode 0777)"},
        {"sticky and world-writable",
         [](const fs::path &p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 01777);
         },
         dir_verdict::writable_by_others, "can be written by other users (mode 1777)"},
        {"group-writable",
         [](const fs::path &p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0775);
         },
         dir_verdict::writable_by_others, "can be written by other users (mode 0775)"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        temp_dir parent;
        const fs::path p = parent.path() / "dravink";
        r.prepare(p);
        const safe_dir d = open_in(parent, "dravink");
        EXPECT_EQ(d.verdict, r.verdict);
        EXPECT_EQ(d.fd.get(), -1);
        EXPECT_EQ(dravink::safe_dir_describe(d), r.said);
    }
}

TEST(SafeDir, RefusedWhenOwnedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    temp_dir parent;
    const fs::path p = parent.path() / "dravink";
    fs::create_directory(p);
    ASSERT_EQ(::chown(p.c_str(), 4321, 4321), 0);
    const safe_dir d = open_in(parent, "dravink");
    EXPECT_EQ(d.verdict, dir_verdict::foreign_owner);
    EXPECT_EQ(dravink::safe_dir_describe(d),
              "belongs to uid 4321, not to uid 0 that runs this program");
    // Refused as it is: its mode is not touched.
    EXPECT_EQ(mode_of(p), 0755u);
}

TEST(SafeDir, MissingIsMadeOnlyWhenAsked) {
    temp_dir parent;
    EXPECT_EQ(open_in(parent, "dravink", false).verdict, dir_verdict::missing);
    EXPECT_FALSE(fs::exists(parent.path() / "dravink"));
    EXPECT_EQ(open_in(parent, "no/such", true).verdict, dir_verdict::cannot_make);
}

// Files inside a taken directory: never through a link, never a FIFO or a
// directory, exact modes for secrets, and no write bit for others kept.
TEST(SafeFile, OpenedOnlyAsARegularFile) {
    temp_dir parent;
    const safe_dir d = open_in(parent, "run");
    ASSERT_TRUE(d.ok());
    const fs::path run = parent.path() / "run";
    const std::string victim = parent.write("victim", "precious");
    fs::create_symlink(victim, run / "link");
    ASSERT_EQ(::mkfifo((run / "fifo").c_str(), 0644), 0);
    fs::create_directory(run / "dir");
    const int flags = O_CREAT | O_TRUNC;
    EXPECT_EQ(dravink::safe_file_open(d.fd.get(), "link", flags, 0600, true), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(dravink::safe_file_open(d.fd.get(), "fifo", flags, 0600, true), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(dravink::safe_file_open(d.fd.get(), "dir", flags, 0600, true), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(read_file(victim), "precious");

    umask_scope scope(0);
    const dravink::unique_fd secret(dravink::safe_file_open(d.fd.get(), "key", flags, 0600, true));
    ASSERT_GE(secret.get(), 0);
    EXPECT_EQ(mode_of(run / "key"), 0600u);
    parent.write("run/wide", "x");
    ::chmod((run / "wide").c_str(), 0666);
    const dravink::unique_fd wide(
        dravink::safe_file_open(d.fd.get(), "wide", O_APPEND, 0644, false));
    ASSERT_GE(wide.get(), 0);
    EXPECT_EQ(mode_of(run / "wide"), 0644u);
    // Written through the descriptor with the flags asked for.
    ASSERT_EQ(::write(wide.get(), "y", 1), 1);
    EXPECT_EQ(read_file((run / "wide").string()), "xy");
}

TEST(SafeFile, OnlyRegularFilesAreRemoved) {
    temp_dir parent;
    const safe_dir d = open_in(parent, "etc");
    ASSERT_TRUE(d.ok());
    const fs::path etc = parent.path() / "etc";
    const std::string victim = parent.write("outside.crt", "precious");
    for (const char *name : {"config.csv", "ca.crt", ".hidden.crt", "README", "a."})
        parent.write(std::string("etc/") + name, "x");
    fs::create_directory(etc / "sub.d");
    parent.write("etc/sub.d/inner.crt", "x");
    fs::create_symlink(victim, etc / "link.crt");
    fs::create_directory_symlink(parent.path(), etc / "up.d");
    dravink::safe_remove_matching(d.fd.get(), "*.*");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(etc)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{".hidden.crt", "README", "link.crt", "sub.d", "up.d"}));
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(fs::exists(etc / "sub.d" / "inner.crt"));

    EXPECT_FALSE(dravink::safe_file_remove(d.fd.get(), "link.crt"));
    EXPECT_FALSE(dravink::safe_file_remove(d.fd.get(), "sub.d"));
    EXPECT_TRUE(dravink::safe_file_remove(d.fd.get(), "README"));
    EXPECT_TRUE(dravink::safe_file_exists(d.fd.get(), ".hidden.crt"));
    EXPECT_FALSE(dravink::safe_file_exists(d.fd.get(), "link.crt"));
}

}  // namespace
