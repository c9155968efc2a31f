// The store-and-forward buffer's messages (hold/store_forward.h): a bounded
// queue in publishing order, in memory or, with a directory, in append-only
// segment files there that outlive the daemon.
//
// With a directory, a message pushed is kept in memory until write_out
// appends what came since the last call to the newest segment file, in few
// large writes (the owner calls it at most once a second, and, unless
// buffer_sync asks for it, never syncs: the kernel writes the pages out in
// its own time, so the flash sees few, large writes). A segment is closed at
// SPOOL_SEGMENT_BYTES and a new one begun. To be sent, the oldest segment is
// read back whole; once it is used up its file goes, and a small "cursor"
// file says how far the oldest one has been sent, so a restart neither
// repeats nor loses the part already sent. On opening, the segments left by
// an earlier run are read (damaged or cut-off stretches skipped with a log
// line) and come first; any other file found there is named once in the log
// and left alone.
//
// The directory is taken only as config/safe_dir.h says (a real directory of
// the daemon's user that no one else can write) and kept open while the
// spool lives: every file is opened, renamed and removed through its
// descriptor, never through a symbolic link, and only regular files are read
// or removed. A link, a directory or anything else named like a segment or
// the cursor is someone else's like any stranger.
//
// Bounded by a number of messages and a number of bytes (in memory: those of
// HOLD_MAX_BYTES; on disk: SPOOL_DISK_MAX_BYTES); a message that does
// not fit pushes out the oldest ones first.
//
// Not locked: its owner (hold/store_forward.cpp) holds its lock around
// every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "config/safe_dir.h"
#include "hold/message_queue.h"

namespace dravink {

inline constexpr std::size_t SPOOL_SEGMENT_BYTES = 1024 * 1024;
// The largest single write of pending messages.
inline constexpr std::size_t SPOOL_WRITE_CHUNK = 256 * 1024;
inline constexpr std::size_t SPOOL_DISK_MAX_BYTES = 256 * 1024 * 1024;
// A file in the directory larger than this is not one of ours: left alone.
inline constexpr std::size_t SPOOL_FILE_READ_MAX = 64 * 1024 * 1024;

// Why the directory taken for the buffer (safe_dir_open) cannot hold it, as
// the end of a sentence that begins with its path: "cannot be made (No such
// file or directory)", "is not a directory the daemon can write", "is a
// symbolic link", "belongs to uid 4321, not to uid 0 that runs this
// program"; empty when it can. The spool and dravink-check say it alike.
std::string spool_dir_problem(const safe_dir &taken);

class spool {
  public:
    // A memory-only spool of at most max_messages and max_bytes.
    spool(std::size_t max_messages, std::size_t max_bytes) noexcept
        : max_messages_(max_messages), max_bytes_(max_bytes) {}
    ~spool();
    spool(const spool &) = delete;
    spool &operator=(const spool &) = delete;

    // Keeps the messages in segment files under dir (made with mode 0700,
    // whatever the umask, when missing), at most max_disk_bytes of them, and
    // takes in the segments an earlier run left there (oldest first; those
    // beyond the limits are dropped oldest first and counted in the result).
    // False, with a log line, when dir cannot be used or is refused (a
    // symbolic link, another user's, writable by others): the spool then
    // stays in memory. Call once, before the first push.
    bool open_dir(const std::string &dir, std::size_t max_disk_bytes, hold_drops *dropped);

    // buffer_sync: every write_out flushes what it wrote to the medium
    // (fdatasync, and the directory when a segment file was made) before it
    // records the cursor, and the cursor itself before it is renamed into
    // place; a full segment is flushed before it is closed. Call before the
    // first write_out.
    void set_sync(bool on) noexcept { sync_ = on; }

    // Appends m, first dropping the oldest messages until it fits. Returns
    // how many were dropped, m included when it cannot fit at all, by the
    // bound that dropped them. Throws std::bad_alloc like any container.
    hold_drops push(held_message m);

    // Moves the oldest message into *out; false when empty.
    bool pop(held_message *out);

    // Puts a message just popped back in front (it could not be sent).
    void unpop(held_message m);

    // Disk only: appends what was pushed since the last call to the newest
    // segment (in writes of at most SPOOL_WRITE_CHUNK bytes; on a failed one
    // the rest waits for the next call), and records how far the oldest
    // segment was sent, counting
    // `unsent` of the messages popped last as not sent yet. A failed write is
    // logged once and retried at the next call; the messages stay in memory
    // meanwhile (at most HOLD_MAX_BYTES of them). Returns the bytes
    // written to segments.
    std::size_t write_out(std::size_t unsent);

    // Drops everything, files included; returns how many messages that were.
    std::size_t clear();

    std::size_t size() const noexcept { return count_; }
    std::size_t bytes() const noexcept { return bytes_; }
    bool empty() const noexcept { return count_ == 0; }
    bool on_disk() const noexcept { return !dir_.empty(); }
    std::size_t max_messages() const noexcept { return max_messages_; }
    // The bound of bytes in force: in memory, or on disk with a directory.
    std::size_t max_bytes() const noexcept { return max_bytes_; }
    const std::string &dir() const noexcept { return dir_; }

  private:
    struct held {
        held_message m;
        std::size_t size;  // its record's bytes
    };
    struct segment {
        std::uint64_t seq;
        std::size_t count;
        std::size_t bytes;
    };

    bool take_oldest(held *out);
    bool load_head();
    void drop_head_file();
    void list_dir(std::vector<std::uint64_t> *seqs);
    std::string segment_path(std::uint64_t seq) const;
    bool append(const std::string &bytes);
    void write_cursor(std::size_t unsent);
    void close_tail();
    void sync_tail();
    void sync_dir() const;

    std::size_t max_messages_;
    std::size_t max_bytes_;
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;

    std::deque<held> head_;         // oldest: read back from head_seq_, or put back
    std::deque<segment> segments_;  // on disk, not read back yet, oldest first
    std::deque<held> pending_;      // newest: not written yet (all of them in memory)
    std::size_t pending_bytes_ = 0;

    std::string dir_;               // empty: memory only
    unique_fd dir_fd_;              // dir_, taken; every file goes through it
    bool cursor_theirs_ = false;    // the cursor's names are not regular files: left alone
    std::uint64_t head_seq_ = 0;    // 0: no segment read back
    std::size_t head_sent_ = 0;     // records of head_seq_ popped (or skipped)
    std::uint64_t cursor_seq_ = 0;  // the cursor file as last written
    std::size_t cursor_sent_ = 0;
    std::uint64_t skip_seq_ = 0;  // the cursor found at opening: records of
    std::size_t skip_sent_ = 0;   // that segment sent by an earlier run
    std::uint64_t next_seq_ = 1;
    int tail_fd_ = -1;  // the segment being appended to
    std::uint64_t tail_seq_ = 0;
    std::size_t tail_bytes_ = 0;
    bool write_failing_ = false;
    bool sync_ = false;
    bool new_files_ = false;  // a segment file was made since the last sync
};

}  // namespace dravink
