#include "hold/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.h"
#include "hold/spool_format.h"

namespace dravink {

namespace {

constexpr const char *CURSOR_NAME = "cursor";
constexpr const char *CURSOR_TEMP = "cursor.tmp";

// "seg-<20 digits>.dat": the number orders the segments.
bool segment_seq(const char *name, std::uint64_t *seq) {
    unsigned long long n = 0;
    int used = 0;
    if (std::strlen(name) != 28 || std::sscanf(name, "seg-%20llu.dat%n", &n, &used) != 1 ||
        used != 28 || n == 0)
        return false;
    *seq = n;
    return true;
}

// The name of segment seq: "seg-" and 20 digits.
struct segment_name {
    char text[32];
    explicit segment_name(std::uint64_t seq) {
        std::snprintf(text, sizeof text, "seg-%020" PRIu64 ".dat", seq);
    }
};

bool is_cursor(const char *name) {
    return std::strcmp(name, CURSOR_NAME) == 0 || std::strcmp(name, CURSOR_TEMP) == 0;
}

// Reads the whole regular file name of the directory dir, of at most
// SPOOL_FILE_READ_MAX bytes, not through a symbolic link. False with errno
// set otherwise (EFBIG: too large).
bool read_file(int dir, const char *name, std::string *out) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok &&
        (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > SPOOL_FILE_READ_MAX)) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        ok = false;
    }
    if (ok) {
        out->resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out->size()) {
            const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        out->resize(done);  // a file that shrank meanwhile reads as cut short
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void log_damage(const std::string &path, const spool_contents &c) {
    if (!c.header_ok)
        DLOG_WARN("[mqtt] buffer %s: no segment header, read as records", path.c_str());
    for (const spool_damage &d : c.damage) {
        if (d.truncated) {
            DLOG_ERROR(
                "[mqtt] buffer %s: cut short or damaged at offset %zu, last %zu bytes skipped",
                path.c_str(), d.offset, d.length);
        } else {
            DLOG_ERROR("[mqtt] buffer %s: damaged at offset %zu, %zu bytes skipped", path.c_str(),
                       d.offset, d.length);
        }
    }
}

// The records of segment seq in dir, whose path is path, that are still to
// be sent, after `sent` records an earlier run sent. False when the file
// cannot be read (logged).
bool read_segment(int dir, std::uint64_t seq, const std::string &path, std::size_t sent,
                  spool_contents *c) {
    std::string bytes;
    if (!read_file(dir, segment_name(seq).text, &bytes)) {
        DLOG_ERROR("[mqtt] buffer %s: cannot be read (%s), skipped", path.c_str(),
                   std::strerror(errno));
        return false;
    }
    *c = spool_decode(bytes);
    log_damage(path, *c);
    const std::size_t skip = std::min(sent, c->messages.size());
    c->messages.erase(c->messages.begin(), c->messages.begin() + static_cast<std::ptrdiff_t>(skip));
    c->record_sizes.erase(c->record_sizes.begin(),
                          c->record_sizes.begin() + static_cast<std::ptrdiff_t>(skip));
    return true;
}

}  // namespace

std::string spool_dir_problem(const safe_dir &taken) {
    constexpr const char *unwritable = "is not a directory the daemon can write";
    switch (taken.verdict) {
        case dir_verdict::ok:
            return ::faccessat(taken.fd.get(), ".", R_OK | W_OK | X_OK, 0) == 0 ? "" : unwritable;
        case dir_verdict::cannot_make:
            return std::string("cannot be made (") + std::strerror(taken.err) + ")";
        case dir_verdict::not_directory:
            return unwritable;
        default:
            return safe_dir_describe(taken);
    }
}

spool::~spool() {
    close_tail();
}

std::string spool::segment_path(std::uint64_t seq) const {
    return dir_ + "/" + segment_name(seq).text;
}

// The regular segment files of the directory, in *seqs; every other name
// but the cursor's regular files is someone else's, named once and never
// read, changed or removed.
void spool::list_dir(std::vector<std::uint64_t> *seqs) {
    // Its own descriptor: closedir closes it, dir_fd_ stays open.
    const int copy = ::openat(dir_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR *d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return;
    }
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::uint64_t seq = 0;
        const bool named_ours = segment_seq(e->d_name, &seq) || is_cursor(e->d_name);
        if (named_ours && safe_file_exists(dir_fd_.get(), e->d_name)) {
            if (seq != 0) seqs->push_back(seq);
            continue;
        }
        // A link or a directory under a segment's name still keeps that
        // number from new segments; under the cursor's, no cursor is kept.
        if (seq != 0) next_seq_ = std::max(next_seq_, seq + 1);
        if (named_ours && seq == 0) cursor_theirs_ = true;
        DLOG_WARN("[mqtt] buffer %s: %s is not a file of the buffer, left alone", dir_.c_str(),
                  e->d_name);
    }
    ::closedir(d);
}

bool spool::open_dir(const std::string &dir, std::size_t max_disk_bytes, hold_drops *dropped) {
    *dropped = {};
    if (dir.empty()) return false;
    safe_dir taken = safe_dir_open(AT_FDCWD, dir.c_str(), /*make=*/true, 0700);
    const std::string problem = spool_dir_problem(taken);
    if (!problem.empty()) {
        DLOG_ERROR("[mqtt] buffer_dir %s %s: the buffer is kept in memory", dir.c_str(),
                   problem.c_str());
        return false;
    }
    dir_ = dir;
    dir_fd_ = std::move(taken.fd);
    max_bytes_ = max_disk_bytes;

    std::vector<std::uint64_t> seqs;
    list_dir(&seqs);
    std::sort(seqs.begin(), seqs.end());
    std::string cursor;
    if (!cursor_theirs_ && read_file(dir_fd_.get(), CURSOR_NAME, &cursor)) {
        unsigned long long seq = 0;
        std::size_t sent = 0;
        if (std::sscanf(cursor.c_str(), "%llu %zu", &seq, &sent) == 2) {
            skip_seq_ = seq;
            skip_sent_ = sent;
        }
    }
    // A cursor whose segment is gone (used up just before a kill) says
    // nothing any more, and a new segment must never take its number.
    if (skip_seq_ != 0 && !std::binary_search(seqs.begin(), seqs.end(), skip_seq_)) {
        safe_file_remove(dir_fd_.get(), CURSOR_NAME);
        next_seq_ = std::max(next_seq_, skip_seq_ + 1);
        skip_seq_ = 0;
        skip_sent_ = 0;
    }
    cursor_seq_ = skip_seq_;
    cursor_sent_ = skip_sent_;
    for (const std::uint64_t seq : seqs) {
        spool_contents c;
        const std::string path = segment_path(seq);
        next_seq_ = std::max(next_seq_, seq + 1);
        if (!read_segment(dir_fd_.get(), seq, path, seq == skip_seq_ ? skip_sent_ : 0, &c))
            continue;
        if (c.messages.empty()) {
            safe_file_remove(dir_fd_.get(), segment_name(seq).text);
            continue;
        }
        segment s{seq, c.messages.size(), 0};
        for (const std::size_t n : c.record_sizes) s.bytes += n;
        segments_.push_back(s);
        count_ += s.count;
        bytes_ += s.bytes;
    }
    if (count_ > 0)
        DLOG_WARN("[mqtt] buffer %s: %zu messages from an earlier run, sent first", dir_.c_str(),
                  count_);
    // Limits lowered since: the oldest go.
    held h;
    while (count_ > 0 && (count_ > max_messages_ || bytes_ > max_bytes_)) {
        const bool by_count = count_ > max_messages_;
        if (!take_oldest(&h)) break;
        ++(by_count ? dropped->by_messages : dropped->by_bytes);
    }
    return true;
}

hold_drops spool::push(held_message m) {
    const std::size_t w = spool_record_size(m);
    hold_drops dropped;
    if (max_messages_ == 0) {
        dropped.by_messages = 1;
        return dropped;
    }
    if (w > max_bytes_ || w > HOLD_MAX_BYTES || m.topic.size() > SPOOL_TOPIC_MAX) {
        dropped.by_bytes = 1;
        return dropped;
    }
    held h;
    while (count_ > 0 && (count_ >= max_messages_ || bytes_ + w > max_bytes_)) {
        const bool by_count = count_ >= max_messages_;
        if (!take_oldest(&h)) break;
        ++(by_count ? dropped.by_messages : dropped.by_bytes);
    }
    // Only while writes fail does memory hold more than a second's messages:
    // it keeps no more than the memory-only buffer would.
    while (!pending_.empty() && pending_bytes_ + w > HOLD_MAX_BYTES) {
        pending_bytes_ -= pending_.front().size;
        bytes_ -= pending_.front().size;
        --count_;
        pending_.pop_front();
        ++dropped.by_memory;
    }
    pending_.push_back({std::move(m), w});
    pending_bytes_ += w;
    bytes_ += w;
    ++count_;
    return dropped;
}

bool spool::pop(held_message *out) {
    held h;
    if (!take_oldest(&h)) return false;
    *out = std::move(h.m);
    return true;
}

void spool::unpop(held_message m) {
    const std::size_t w = spool_record_size(m);
    head_.push_front({std::move(m), w});
    if (head_sent_ > 0) --head_sent_;
    bytes_ += w;
    ++count_;
}

bool spool::take_oldest(held *out) {
    if (head_.empty() && !segments_.empty()) load_head();
    if (!head_.empty()) {
        *out = std::move(head_.front());
        head_.pop_front();
        ++head_sent_;
        // Used up: its file goes now, not at the next read back.
        if (head_.empty()) drop_head_file();
    } else if (!pending_.empty()) {
        *out = std::move(pending_.front());
        pending_.pop_front();
        pending_bytes_ -= out->size;
    } else {
        return false;
    }
    bytes_ -= out->size;
    --count_;
    return true;
}

void spool::drop_head_file() {
    if (head_seq_ == 0) return;
    safe_file_remove(dir_fd_.get(), segment_name(head_seq_).text);
    head_seq_ = 0;
    head_sent_ = 0;
}

// Reads the oldest segment back into head_; a segment that turns out empty
// (or unreadable) is passed over.
bool spool::load_head() {
    drop_head_file();
    while (!segments_.empty()) {
        const segment s = segments_.front();
        segments_.pop_front();
        count_ -= s.count;
        bytes_ -= s.bytes;
        // The segment still being appended to is closed: from now on it is
        // only read.
        if (s.seq == tail_seq_) close_tail();
        const std::size_t sent = s.seq == skip_seq_ ? skip_sent_ : 0;
        if (s.seq == skip_seq_) skip_seq_ = 0;
        spool_contents c;
        const std::string path = segment_path(s.seq);
        if (!read_segment(dir_fd_.get(), s.seq, path, sent, &c)) continue;
        head_seq_ = s.seq;
        head_sent_ = sent;
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            head_.push_back({std::move(c.messages[i]), c.record_sizes[i]});
            bytes_ += c.record_sizes[i];
            ++count_;
        }
        if (!head_.empty()) return true;
        drop_head_file();
    }
    return false;
}

void spool::close_tail() {
    if (tail_fd_ >= 0) ::close(tail_fd_);
    tail_fd_ = -1;
    tail_seq_ = 0;
    tail_bytes_ = 0;
}

// Appends bytes to the newest segment, beginning a new one when there is
// none or it is full. All or nothing: a write cut short is taken back.
bool spool::append(const std::string &bytes) {
    if (tail_fd_ >= 0 && tail_bytes_ >= SPOOL_SEGMENT_BYTES) {
        // A full segment is not written again: with buffer_sync it reaches
        // the medium now, before its descriptor goes.
        if (sync_) ::fdatasync(tail_fd_);
        close_tail();
    }
    if (tail_fd_ < 0) {
        const std::uint64_t seq = next_seq_++;
        const segment_name name(seq);
        const int fd = ::openat(dir_fd_.get(), name.text,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (!write_all(fd, SPOOL_HEADER.data(), SPOOL_HEADER.size())) {
            const int err = errno;
            ::close(fd);
            safe_file_remove(dir_fd_.get(), name.text);
            errno = err;
            return false;
        }
        tail_fd_ = fd;
        tail_seq_ = seq;
        tail_bytes_ = SPOOL_HEADER.size();
        segments_.push_back({seq, 0, 0});
        new_files_ = true;
    }
    if (!write_all(tail_fd_, bytes.data(), bytes.size())) {
        const int err = errno;
        if (::ftruncate(tail_fd_, static_cast<off_t>(tail_bytes_)) != 0) {
            // The cut-off record is skipped when read back.
        }
        close_tail();
        errno = err;
        return false;
    }
    tail_bytes_ += bytes.size();
    return true;
}

std::size_t spool::write_out(std::size_t unsent) {
    if (dir_.empty()) return 0;
    std::size_t written = 0;
    bool wrote = false;
    // In writes of at most SPOOL_WRITE_CHUNK bytes: the batch is never
    // built whole, which while writes fail would hold every pending message
    // twice.
    while (!pending_.empty()) {
        std::string bytes;
        std::size_t taken = 0;
        std::size_t taken_bytes = 0;
        std::size_t encoded = 0;
        try {
            bytes.reserve(std::min(pending_bytes_, SPOOL_WRITE_CHUNK));
            while (taken < pending_.size() &&
                   (taken == 0 || bytes.size() + pending_[taken].size <= SPOOL_WRITE_CHUNK)) {
                if (spool_encode(pending_[taken].m, &bytes)) ++encoded;
                taken_bytes += pending_[taken].size;
                ++taken;
            }
        } catch (const std::bad_alloc &) {
            break;  // tried again at the next call
        }
        if (!append(bytes)) {
            if (!write_failing_) {
                write_failing_ = true;
                DLOG_ERROR("[mqtt] buffer %s: cannot write (%s); messages held in memory meanwhile",
                           dir_.c_str(), std::strerror(errno));
            }
            break;
        }
        if (write_failing_) DLOG_WARN("[mqtt] buffer %s: written again", dir_.c_str());
        write_failing_ = false;
        wrote = true;
        segment &seg = segments_.back();
        seg.count += encoded;
        seg.bytes += taken_bytes;
        // What could not be encoded was counted but is not kept.
        count_ -= taken - encoded;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        pending_bytes_ -= taken_bytes;
        written += bytes.size();
    }
    // The messages reach the medium before the cursor says any of them
    // were sent.
    if (wrote && sync_) sync_tail();
    write_cursor(unsent);
    return written;
}

void spool::sync_tail() {
    if (tail_fd_ >= 0) ::fdatasync(tail_fd_);
    if (new_files_) sync_dir();
    new_files_ = false;
}

void spool::sync_dir() const {
    ::fsync(dir_fd_.get());
}

// Records how far the oldest segment on disk has been sent. Messages popped
// last may not have reached the broker yet: they count as not sent.
void spool::write_cursor(std::size_t unsent) {
    const std::uint64_t seq = head_seq_;
    const std::size_t sent = head_sent_ > unsent ? head_sent_ - unsent : 0;
    // The cursor of an earlier run stands until its segment is read back;
    // a cursor name someone else holds is never written.
    if (skip_seq_ != 0 || cursor_theirs_) return;
    if (seq == cursor_seq_ && sent == cursor_sent_) return;
    const int dir = dir_fd_.get();
    if (seq == 0 || sent == 0) {
        safe_file_remove(dir, CURSOR_NAME);
    } else {
        const int fd =
            ::openat(dir, CURSOR_TEMP, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        char text[64];
        const int len = std::snprintf(text, sizeof text, "%" PRIu64 " %zu\n", seq, sent);
        bool ok = write_all(fd, text, static_cast<std::size_t>(len));
        // With buffer_sync the new cursor is on the medium before it takes
        // the old one's name, and the name change before the next batch.
        if (ok && sync_) ok = ::fdatasync(fd) == 0;
        ::close(fd);
        if (!ok || ::renameat(dir, CURSOR_TEMP, dir, CURSOR_NAME) != 0) return;
        if (sync_) sync_dir();
    }
    cursor_seq_ = seq;
    cursor_sent_ = sent;
}

std::size_t spool::clear() {
    const std::size_t n = count_;
    close_tail();
    drop_head_file();
    if (!dir_.empty()) {
        for (const segment &s : segments_)
            safe_file_remove(dir_fd_.get(), segment_name(s.seq).text);
        if (!cursor_theirs_) safe_file_remove(dir_fd_.get(), CURSOR_NAME);
    }
    head_.clear();
    segments_.clear();
    pending_.clear();
    pending_bytes_ = 0;
    count_ = 0;
    bytes_ = 0;
    return n;
}

}  // namespace dravink
