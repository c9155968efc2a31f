// The files dravink-init writes: modes whatever the umask, no writing through
// a symbolic link, appending, and no half file left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "init/file_io.h"
#include "tests/support/file_mode.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::file_access;
using dravink::file_append;
using dravink::file_write;
using dravink::test::mode_of;
using dravink::test::read_file;
using dravink::test::temp_dir;
using dravink::test::umask_scope;

// A file's create mode normally loses the bits set in the umask, so the rows include masks that
// would bite: 0600 under 0277 would become 0400, and 0700 under 0177 would become 0600. The
// expected mode is the full one each time.
TEST(FileWrite, ModesWhateverTheUmask) {
    struct row {
        file_access access;
        mode_t umask;
        mode_t mode;
    };
    for (const row &r :
         {row{file_access::shared, 022, 0644}, row{file_access::shared, 0, 0644},
          row{file_access::owner, 0, 0600}, row{file_access::owner, 0277, 0600},
          row{file_access::program, 022, 0700}, row{file_access::program, 0177, 0700}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << r.umask);
        temp_dir dir;
        const std::string path = dir.file("f");
        umask_scope scope(r.umask);
        // The explicit length 3 carries the zero byte and the b after it, so a write that stopped
        // at the zero would show in the contents read back.
        ASSERT_EQ(file_write(path.c_str(), std::string("a\0b", 3), r.access), 0);
        EXPECT_EQ(mode_of(path), r.mode);
        EXPECT_EQ(read_file(path), std::string("a\0b", 3));
    }
}

TEST(FileWrite, OwnerFileLosesOlderWiderBitsAndIsTruncated) {
    temp_dir dir;
    const std::string path = dir.write("key", "old old old");
    // A create mode has no effect on a file that already exists, so the group and other read bits
    // set here go only if the write changes the mode itself.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(file_write(path.c_str(), "new", file_access::owner), 0);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), "new");
}

TEST(FileWrite, NeverThroughASymbolicLink) {
    temp_dir dir;
    const std::string target = dir.write("target", "precious");
    const std::string link = dir.file("local.key");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The result is the errno value itself, here the one open gives for a symbolic link under
    // O_NOFOLLOW.
    EXPECT_EQ(file_write(link.c_str(), "secret", file_access::owner), ELOOP);
    EXPECT_EQ(read_file(target), "precious");
    // The link is left as it was.
    EXPECT_EQ(mode_of(link) != 0, true);
}

TEST(FileWrite, FailureIsReported) {
    temp_dir dir;
    EXPECT_EQ(file_write(dir.file("no/such/dir").c_str(), "x", file_access::shared), ENOENT);
    EXPECT_EQ(file_write(dir.path().c_str(), "x", file_access::shared), EISDIR);
}

// A file size limit makes the write fail half way: the error is reported and
// the half file is gone.
TEST(FileWrite, HalfWrittenFileIsRemoved) {
    temp_dir dir;
    const std::string path = dir.file("config.csv");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ by default ends the process; ignored, it lets the write past the limit fail with
    // EFBIG instead.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down, since an unprivileged process could not raise a lowered hard
    // limit again.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked only after the limit is restored, because the limit holds for the
    // whole process, including test output sent to a file.
    const int rc = file_write(path.c_str(), "0123456789", file_access::shared);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, EFBIG);
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(FileAppend, AppendsAndCreates) {
    temp_dir dir;
    const std::string path = dir.file("log");
    EXPECT_EQ(file_append(path.c_str(), "one\n"), 0);
    EXPECT_EQ(file_append(path.c_str(), "two\n"), 0);
    EXPECT_EQ(read_file(path), "one\ntwo\n");
    // A missing parent directory is an error, not something the append creates.
    EXPECT_EQ(file_append(dir.file("no/log").c_str(), "x"), ENOENT);
}

}  // namespace
