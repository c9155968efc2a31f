// The store-and-forward buffer's queue: order and bounds in memory and on
// disk, what a restart takes up again, segment files that are damaged, cut
// short or not ours, and directories and links another user could plant.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hold/spool.h"
#include "hold/spool_format.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::held_message;
using dravink::spool;
using dravink::test::log_capture;
using dravink::test::temp_dir;

held_message msg(int n) {
    return {"t/" + std::to_string(n % 7), std::to_string(n), false};
}

std::vector<int> drain(spool &s) {
    std::vector<int> out;
    held_message m;
    while (s.pop(&m)) out.push_back(std::stoi(m.payload));
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int n = from; n <= to; ++n) v.push_back(n);
    return v;
}

// The segment files in the buffer directory "buf" of d, oldest first.
std::vector<std::filesystem::path> segments(const temp_dir &d) {
    std::vector<std::filesystem::path> out;
    for (const auto &e : std::filesystem::directory_iterator(d.path() / "buf"))
        if (e.path().filename().string().rfind("seg-", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Each case's buffer directory: "buf" in a fresh temporary directory d, made
// by the spool that opens it first.
class Spool : public ::testing::Test {
  protected:
    temp_dir d;
    const std::string dir = d.file("buf");
};

// Opens dir as s's buffer directory with the daemon's disk bound, storing
// what the opening dropped in *dropped when asked. An AssertionResult, so
// that ASSERT_TRUE(opened(...)) stops the case at its own line.
[[nodiscard]] testing::AssertionResult opened(spool &s, const std::string &dir,
                                              dravink::hold_drops *dropped = nullptr) {
    dravink::hold_drops ignored;
    if (s.open_dir(dir, dravink::SPOOL_DISK_MAX_BYTES, dropped ? dropped : &ignored))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "cannot open " << dir << " as the buffer directory";
}

TEST(SpoolFormat, RecordsRoundTripAndDamageIsSkippedUpToTheNextIntactRecord) {
    std::string file(dravink::SPOOL_HEADER);
    std::vector<std::size_t> starts;
    for (int n = 0; n < 5; ++n) {
        starts.push_back(file.size());
        held_message m = msg(n);
        m.retain = n == 2;
        ASSERT_TRUE(dravink::spool_encode(m, &file));
    }
    auto c = dravink::spool_decode(file);
    ASSERT_EQ(c.messages.size(), 5u);
    EXPECT_TRUE(c.header_ok);
    EXPECT_TRUE(c.damage.empty());
    EXPECT_TRUE(c.messages[2].retain);
    EXPECT_EQ(c.messages[4].topic, "t/4");

    struct damage_case {
        const char *what;
        std::string bytes;
        std::vector<int> kept;
        bool truncated;
    };
    std::string flipped = file;
    flipped[starts[1] + 14] ^= 0x40;  // inside record 1's body: its CRC fails
    std::string long_length = file;
    long_length[starts[3] + 7] = 0x7F;  // record 3 claims 2 GB: the search finds record 4
    const std::vector<damage_case> cases = {
        {"a flipped bit", flipped, {0, 2, 3, 4}, false},
        {"a length beyond the file", long_length, {0, 1, 2, 4}, false},
        {"cut short in the last record", file.substr(0, file.size() - 3), {0, 1, 2, 3}, true},
        {"cut short in a record header", file.substr(0, starts[4] + 5), {0, 1, 2, 3}, true},
        {"no header", file.substr(4), {0, 1, 2, 3, 4}, false},
    };
    for (const damage_case &dc : cases) {
        const auto d = dravink::spool_decode(dc.bytes);
        std::vector<int> kept;
        for (const auto &m : d.messages) kept.push_back(std::stoi(m.payload));
        EXPECT_EQ(kept, dc.kept) << dc.what;
        if (dc.kept.size() < 5) {
            ASSERT_EQ(d.damage.size(), 1u) << dc.what;
            EXPECT_EQ(d.damage[0].truncated, dc.truncated) << dc.what;
        }
    }
}

TEST_F(Spool, InMemoryKeepsOrderAndDropsTheOldestWhenFull) {
    spool s(100, 1 << 20);
    std::size_t dropped = 0;
    for (int n = 1; n <= 250; ++n) dropped += s.push(msg(n)).by_messages;
    EXPECT_EQ(dropped, 150u);
    EXPECT_EQ(s.size(), 100u);
    EXPECT_EQ(drain(s), range(151, 250));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.bytes(), 0u);
}

TEST_F(Spool, OnDiskKeepsOrderAcrossSegmentsAndAfterARestart) {
    constexpr int N = 30000;  // several segments of about 1 MiB
    {
        spool s(N + 100, dravink::SPOOL_DISK_MAX_BYTES);
        dravink::hold_drops dropped{1, 1, 1};
        ASSERT_TRUE(opened(s, dir, &dropped));
        EXPECT_EQ(dropped.total(), 0u);
        for (int n = 1; n <= N; ++n) {
            held_message m = msg(n);
            m.payload.resize(60, ' ');  // std::stoi stops at the blanks
            s.push(std::move(m));
            if (n % 5000 == 0) s.write_out(0);  // a batch a "second"
        }
        // What is not written yet is the end of the order, not lost.
        for (int n = N + 1; n <= N + 10; ++n) s.push(msg(n));
        std::vector<int> first;
        held_message m;
        for (int i = 0; i < 100 && s.pop(&m); ++i) first.push_back(std::stoi(m.payload));
        EXPECT_EQ(first, range(1, 100));
        s.write_out(0);  // writes the last ten and the cursor
    }
    EXPECT_GE(segments(d).size(), 2u);
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto &p : segments(d)) {
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    spool again(N + 100, dravink::SPOOL_DISK_MAX_BYTES);
    ASSERT_TRUE(opened(again, dir));
    EXPECT_EQ(again.size(), static_cast<std::size_t>(N + 10 - 100));
    // New messages come after those of the earlier run.
    again.push(msg(N + 11));
    EXPECT_EQ(drain(again), range(101, N + 11));
    again.write_out(0);
    EXPECT_TRUE(segments(d).size() <= 1u);  // used-up segments are removed
}

TEST_F(Spool, MessagesHandedOverButNotAcknowledgedAreSentAgainAfterARestart) {
    {
        spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
        ASSERT_TRUE(opened(s, dir));
        for (int n = 1; n <= 50; ++n) s.push(msg(n));
        s.write_out(0);
        held_message m;
        for (int i = 0; i < 20; ++i) s.pop(&m);
        s.write_out(5);  // the last five popped are not acknowledged yet
    }
    spool again(1000, dravink::SPOOL_DISK_MAX_BYTES);
    ASSERT_TRUE(opened(again, dir));
    EXPECT_EQ(drain(again), range(16, 50));
}

TEST_F(Spool, ACursorLeftForASegmentThatIsGoneSkipsNothingNew) {
    {
        spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
        ASSERT_TRUE(opened(s, dir));
        for (int n = 1; n <= 10; ++n) s.push(msg(n));
        s.write_out(0);
        held_message m;
        for (int i = 0; i < 5; ++i) s.pop(&m);
        s.write_out(0);  // cursor: 5 of segment 1 sent
        for (int i = 0; i < 5; ++i) s.pop(&m);
        // Killed here: segment 1 is used up and removed, the cursor not yet
        // rewritten.
    }
    EXPECT_TRUE(segments(d).empty());
    {
        spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
        ASSERT_TRUE(opened(s, dir));
        EXPECT_TRUE(s.empty());
        for (int n = 11; n <= 20; ++n) s.push(msg(n));
        s.write_out(0);
    }
    spool again(1000, dravink::SPOOL_DISK_MAX_BYTES);
    ASSERT_TRUE(opened(again, dir));
    EXPECT_EQ(drain(again), range(11, 20));
}

TEST_F(Spool, ABoundLoweredSinceTheLastRunDropsTheOldestAtOpening) {
    {
        spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
        ASSERT_TRUE(opened(s, dir));
        for (int n = 1; n <= 300; ++n) s.push(msg(n));
        s.write_out(0);
    }
    spool smaller(100, dravink::SPOOL_DISK_MAX_BYTES);
    dravink::hold_drops dropped;
    ASSERT_TRUE(opened(smaller, dir, &dropped));
    EXPECT_EQ(dropped.by_messages, 200u);
    EXPECT_EQ(dropped.total(), 200u);
    EXPECT_EQ(drain(smaller), range(201, 300));
}

TEST_F(Spool, DamagedTruncatedAndForeignFilesAreSkippedWithALogLine) {
    {
        spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
        ASSERT_TRUE(opened(s, dir));
        for (int n = 1; n <= 10; ++n) s.push(msg(n));
        s.write_out(0);
    }
    const auto seg = segments(d).at(0);
    std::string bytes = dravink::test::read_file(seg.string());
    bytes[bytes.size() / 2] ^= 0x01;
    bytes.resize(bytes.size() - 4);
    d.write("buf/" + seg.filename().string(), bytes);
    d.write("buf/seg-00000000000000000099.dat", "not a segment at all");
    std::filesystem::create_directory(d.path() / "buf" / "seg-00000000000000000100.dat");
    // Not the buffer's at all: named, never read, changed or removed.
    d.write("buf/notes.txt", "the operator's");
    d.write("buf/seg-7.dat", "a name of another form");
    log_capture log(d);
    spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
    ASSERT_TRUE(opened(s, dir));
    const std::vector<int> kept = drain(s);
    s.write_out(0);
    s.clear();
    EXPECT_EQ(dravink::test::read_file(dir + "/notes.txt"), "the operator's");
    EXPECT_EQ(dravink::test::read_file(dir + "/seg-7.dat"), "a name of another form");
    EXPECT_TRUE(std::filesystem::is_directory(d.path() / "buf" / "seg-00000000000000000100.dat"));
    EXPECT_GE(kept.size(), 7u);
    EXPECT_LE(kept.size(), 8u);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(kept.front(), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("bytes skipped"), std::string::npos) << text;
    EXPECT_NE(text.find("cut short or damaged at offset"), std::string::npos) << text;
    for (const char *name : {"notes.txt", "seg-7.dat", "seg-00000000000000000100.dat"}) {
        const std::string line =
            std::string(": ") + name + " is not a file of the buffer, left alone";
        const auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "named twice: " << text;
    }
}

// With buffer_sync every batch and cursor is flushed: the same files, the same
// order after a restart.
TEST_F(Spool, SyncedBatchesReadBackAsWritten) {
    {
        spool s(100000, dravink::SPOOL_DISK_MAX_BYTES);
        s.set_sync(true);
        ASSERT_TRUE(opened(s, dir));
        for (int n = 1; n <= 20000; ++n) {
            s.push(msg(n));
            if (n % 4000 == 0) s.write_out(0);
        }
        held_message m;
        for (int i = 0; i < 10; ++i) s.pop(&m);
        s.write_out(0);
    }
    spool again(100000, dravink::SPOOL_DISK_MAX_BYTES);
    ASSERT_TRUE(opened(again, dir));
    EXPECT_EQ(drain(again), range(11, 20000));
}

TEST_F(Spool, ADirectoryThatCannotBeUsedLeavesTheBufferInMemory) {
    const std::string file = d.write("plain", "x");
    log_capture log(d);
    spool s(10, 1 << 20);
    EXPECT_FALSE(opened(s, file));
    EXPECT_FALSE(s.on_disk());
    s.push(msg(1));
    EXPECT_EQ(drain(s), range(1, 1));
    EXPECT_NE(log.text().find("the buffer is kept in memory"), std::string::npos);
}

namespace fs = std::filesystem;

// What a directory holds, to see that nothing in it was read through, written
// or removed: "." is its mode and owner; each entry is its bytes, "-> target"
// for a link, "<dir>" for a directory.
std::map<std::string, std::string> listing(const fs::path &p) {
    std::map<std::string, std::string> out;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return out;
    out["."] = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    for (const auto &e : fs::directory_iterator(p)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink())
            out[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[name] = "<dir>";
        else
            out[name] = dravink::test::read_file(e.path().string());
    }
    return out;
}

// A segment file holding the messages from to to.
std::string segment_file(int from, int to) {
    std::string bytes(dravink::SPOOL_HEADER);
    for (int n = from; n <= to; ++n) dravink::spool_encode(msg(n), &bytes);
    return bytes;
}

void put(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

constexpr const char *FIRST_SEGMENT = "seg-00000000000000000001.dat";

// Another user's directory, or links in ours: a refused directory keeps the
// buffer in memory and is not touched; a link is named once and left as it
// is. Nothing outside the directory is read (the file a link leads to is a
// segment of message 99, or a cursor saying three were sent), written or
// removed, whatever the spool does: messages written, sent, a cursor
// recorded, everything cleared.
TEST(SpoolDirectory, AnotherUsersDirectoryOrLinksInItAreNeverFollowed) {
    struct attack {
        const char *what;
        std::function<void(const fs::path &dir, const fs::path &outside)> plant;
        bool refused;
        std::string said;  // the reason of the refusal, or the name left alone
        std::vector<int> sent;
    };
    const auto own_dir = [](const fs::path &dir) {
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    };
    const std::vector<attack> attacks = {
        {"the directory a link to another",
         [](const fs::path &dir, const fs::path &outside) {
             fs::create_directory_symlink(outside, dir);
         },
         true, "is a symbolic link", range(1, 10)},
        {"the directory another user's",
         [&](const fs::path &dir, const fs::path &) {
             own_dir(dir);
             put(dir / FIRST_SEGMENT, segment_file(99, 99));
             ASSERT_EQ(::chown(dir.c_str(), 4321, 4321), 0);
         },
         true, "belongs to uid 4321, not to uid 0 that runs this program", range(1, 10)},
        {"the directory writable by others",
         [](const fs::path &dir, const fs::path &) {
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
             put(dir / FIRST_SEGMENT, segment_file(99, 99));
         },
         true, "can be written by other users (mode 0777)", range(1, 10)},
        {"a segment a link to a file outside",
         [&](const fs::path &dir, const fs::path &outside) {
             own_dir(dir);
             fs::create_symlink(outside / "segment", dir / FIRST_SEGMENT);
         },
         false, FIRST_SEGMENT, range(1, 10)},
        {"the cursor a link to a file outside",
         [&](const fs::path &dir, const fs::path &outside) {
             own_dir(dir);
             put(dir / FIRST_SEGMENT, segment_file(101, 105));
             fs::create_symlink(outside / "cursor", dir / "cursor");
         },
         false, "cursor",
         [] {
             std::vector<int> v = range(101, 105);
             for (int n = 1; n <= 10; ++n) v.push_back(n);
             return v;
         }()},
        {"the cursor's new copy a link to a file outside",
         [&](const fs::path &dir, const fs::path &outside) {
             own_dir(dir);
             fs::create_symlink(outside / "cursor", dir / "cursor.tmp");
         },
         false, "cursor.tmp", range(1, 10)},
    };
    for (const attack &a : attacks) {
        SCOPED_TRACE(a.what);
        if (a.said.find("uid 4321") != std::string::npos && ::geteuid() != 0) {
            std::printf("skipped \"%s\": needs root to give a directory away\n", a.what);
            continue;
        }
        temp_dir t;
        const fs::path dir = t.path() / "buf";
        const fs::path outside = t.path() / "outside";
        fs::create_directory(outside);
        t.write("outside/segment", segment_file(99, 99));
        t.write("outside/cursor", "1 3\n");
        a.plant(dir, outside);
        const auto outside_before = listing(outside);
        const auto dir_before = listing(dir);

        log_capture log(t);
        spool s(1000, dravink::SPOOL_DISK_MAX_BYTES);
        EXPECT_EQ(opened(s, dir.string()), !a.refused);
        EXPECT_EQ(s.on_disk(), !a.refused);
        for (int n = 1; n <= 10; ++n) s.push(msg(n));
        s.write_out(0);
        std::vector<int> sent;
        held_message m;
        for (int i = 0; i < 5 && s.pop(&m); ++i) sent.push_back(std::stoi(m.payload));
        s.write_out(0);  // records a cursor
        for (const int n : drain(s)) sent.push_back(n);
        s.write_out(0);
        s.clear();

        EXPECT_EQ(sent, a.sent);
        EXPECT_EQ(listing(outside), outside_before);
        const auto dir_after = listing(dir);
        if (a.refused) {
            EXPECT_EQ(dir_after, dir_before);
        } else {
            for (const auto &[name, what] : dir_before) {
                if (what.rfind("-> ", 0) != 0) continue;
                EXPECT_EQ(dir_after.at(name), what) << name;
            }
        }
        const std::string line = a.refused ? "[mqtt] buffer_dir " + dir.string() + " " + a.said +
                                                 ": the buffer is kept in memory\n"
                                           : "[mqtt] buffer " + dir.string() + ": " + a.said +
                                                 " is not a file of the buffer, left alone\n";
        const std::string text = log.text();
        const auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << "said twice: " << text;
    }
}

// The directory has its mode whatever the umask: neither wider under an open
// one nor narrower (unwritable) under a tight one; its files are never open
// to others.
TEST(SpoolDirectory, AMadeDirectoryIsTheDaemonsAloneWhateverTheUmask) {
    for (const mode_t mask : {0000, 0277}) {
        SCOPED_TRACE(mask);
        temp_dir t;
        const std::string dir = t.file("buf");
        const mode_t old = ::umask(mask);
        spool s(100, dravink::SPOOL_DISK_MAX_BYTES);
        const bool ok = opened(s, dir);
        s.push(msg(1));
        s.write_out(0);
        ::umask(old);
        ASSERT_TRUE(ok);
        struct stat st;
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(segments(t).size(), 1u);
        ASSERT_EQ(::stat(segments(t)[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
}

}  // namespace
