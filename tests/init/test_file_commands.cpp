// The file commands done directly leave exactly what the shell commands
// leave: each case builds the same tree twice, runs the real command (the
// system's sh, mkdir and rm) on one and ours on the other, and compares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "init/file_commands.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dravink::test::temp_dir;

// Every path below root with its type, mode and, for a link, its target
// (root itself written as ROOT there, so that two trees compare).
std::map<std::string, std::string> listing(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            std::string target = fs::read_symlink(it->path()).string();
            if (target.rfind(root.string(), 0) == 0)
                target.replace(0, root.string().size(), "ROOT");
            what += " -> " + target;
        }
        out[fs::relative(it->path(), root).string()] = what;
    }
    return out;
}

void touch(const fs::path &p) {
    fs::create_directories(p.parent_path());
    std::FILE *f = std::fopen(p.c_str(), "w");
    if (f) {
        std::fputs("x", f);
        std::fclose(f);
    }
}

// The real command through the system's shell; its complaints are not the point.
void run(const std::string &command) {
    ASSERT_NE(std::system((command + " 2>/dev/null").c_str()), -1);
}

// A run directory as earlier starts and other programs may leave it.
void fill(const fs::path &d) {
    fs::create_directories(d / "etc" / "sub.d" / "deeper");
    fs::create_directories(d / "outside");
    for (const char *name :
         {"etc/config.csv", "etc/ca.crt", "etc/README", "etc/.hidden.crt", "etc/a.", "etc/-rf.x",
          "etc/sp ace.key", "etc/*.*", "etc/sub.d/f", "etc/sub.d/deeper/g", "outside/keep.crt",
          "x.sh", "y.sh.bak", ".z.sh", "script-1.sh", "config", "dravink.log"})
        touch(d / name);
    fs::create_directories(d / "script-2.sh" / "in");
    fs::create_directory_symlink(d / "outside", d / "etc" / "link.d");
    fs::create_directory_symlink(d / "outside", d / "etc" / "link2");
    fs::create_symlink(d / "outside" / "keep.crt", d / "s.sh");
}

TEST(FileCommands, RemoveMatchingIsRmRfOnTheGlob) {
    for (const auto &[dir, pattern] : {std::pair{"etc", "*.*"}, std::pair{"", "*.sh"}}) {
        SCOPED_TRACE(pattern);
        temp_dir shell, ours;
        fill(shell.path());
        fill(ours.path());
        const fs::path shell_dir = shell.path() / dir, our_dir = ours.path() / dir;
        run("rm -rf " + shell_dir.string() + "/" + pattern);
        dravink::remove_matching(our_dir.c_str(), pattern);
        EXPECT_EQ(listing(ours.path()), listing(shell.path()));
        EXPECT_TRUE(fs::exists(ours.path() / "outside" / "keep.crt"));
    }
}

TEST(FileCommands, RemoveFileIsRmF) {
    temp_dir shell, ours;
    fill(shell.path());
    fill(ours.path());
    for (const char *name : {"config", "missing", "etc", "s.sh", "etc/link.d"}) {
        run("rm -f " + (shell.path() / name).string());
        dravink::remove_file((ours.path() / name).c_str());
    }
    EXPECT_EQ(listing(ours.path()), listing(shell.path()));
    EXPECT_FALSE(fs::exists(ours.path() / "config"));
    EXPECT_TRUE(fs::is_directory(ours.path() / "etc"));
    EXPECT_TRUE(fs::exists(ours.path() / "outside" / "keep.crt"));
}

TEST(FileCommands, MakeDirsIsMkdirP) {
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        temp_dir shell, ours;
        fs::create_directories(shell.path() / "tmp");
        fs::create_directories(ours.path() / "tmp");
        const mode_t old = ::umask(mask);
        run("mkdir -p " + (shell.path() / "tmp/dravink/etc").string());
        dravink::make_dirs((ours.path() / "tmp/dravink/etc").c_str());
        // Already there: nothing changes.
        dravink::make_dirs((ours.path() / "tmp/dravink/etc/").c_str());
        ::umask(old);
        EXPECT_EQ(listing(ours.path()), listing(shell.path()));
        EXPECT_TRUE(fs::is_directory(ours.path() / "tmp/dravink/etc"));
    }
}

TEST(FileCommands, MakeDirsStopsAtAFile) {
    temp_dir dir;
    touch(dir.path() / "tmp" / "dravink");
    dravink::make_dirs((dir.path() / "tmp/dravink/etc").c_str());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "tmp" / "dravink"));
}

}  // namespace
