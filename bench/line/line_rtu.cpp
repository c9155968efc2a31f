/*
 * Plays Modbus RTU units on a serial line whose timing is computed rather than taken from the tty.
 * Bytes from readable gather in rx_, take_frames cuts whole requests out of them, and serve_frame
 * works out when each request and its answer would occupy the wire, queueing the answer in tx_.
 * The timer then writes answer bytes as they fall due. After either kind of event, rearm sets the
 * next wake-up, so a change to rx_ or tx_ has to be followed by it.
 */
#include "bench/line/line_rtu.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "modbus/modbus_frame.h"

namespace bench::line {

namespace {

// Bytes that make no frame for this long are thrown away, so that a torn
// frame cannot hold up the ones behind it.
constexpr nanos stale_ns = 100'000'000;
// Answer bytes written later than this after their time count as late.
constexpr nanos late_byte_ns = 100'000;
// The largest RTU frame: 1 unit byte, up to 253 bytes of PDU and 2 of CRC.
constexpr std::size_t max_frame = 256;

// The CRC travels low byte first and covers all but itself. `length` must be at least 2, or the
// subtraction wraps; the callers pass 4 or more.
bool crc_ok(const std::uint8_t *frame, std::size_t length) {
    const std::uint16_t crc = dravink::modbus_crc16({frame, length - 2});
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// Leaves a descriptor that is no terminal as it is. The tty's speed is not touched, since the pace
// of the line comes from chars_ns.
void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

[[noreturn]] void fail(const char *what, const std::string &path) {
    std::fprintf(stderr, "line_slave: %s %s: ", what, path.c_str());
    std::perror(nullptr);
    std::exit(2);
}

// Length of the request frame at the start of `rx`: above 0 a whole frame
// with a good CRC; 0 when more bytes are needed; -1 when the first byte
// starts no frame.
int frame_length(const std::vector<std::uint8_t> &rx) {
    // Byte 1 holds the function code, so nothing can be judged before it is there.
    if (rx.size() < 2) return 0;
    const int function = rx[1];
    std::size_t length = 0;
    if (function >= 1 && function <= 6) {
        length = 8;
    } else if (function == 15 || function == 16) {
        if (rx.size() < 7) return 0;
        // Unit, function, address, quantity and byte count take 7 bytes and the CRC 2. A write of
        // two registers has a byte count of 4 and so is 13 bytes long.
        length = 9 + std::size_t{rx[6]};
    } else {
        // A code of no known size: the shortest run with a good CRC.
        const std::size_t most = std::min(rx.size(), max_frame);
        for (std::size_t n = 4; n <= most; ++n)
            if (crc_ok(rx.data(), n)) return static_cast<int>(n);
        return rx.size() >= max_frame ? -1 : 0;
    }
    if (rx.size() < length) return 0;
    // A bad CRC gives up just the first byte, so the search for a frame resumes at the next one.
    return crc_ok(rx.data(), length) ? static_cast<int>(length) : -1;
}

}  // namespace

rtu_line::rtu_line(const rtu_options &options, line_units &units, event_loop &loop)
    : options_(options), units_(units), loop_(loop) {
    if (options.device.empty()) {
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[64] = {};
        if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0 ||
            ptsname_r(fd_, name, sizeof name) != 0)
            fail("cannot open a pty", "");
        path_ = name;
        // Held open for the whole run: the master's close would otherwise
        // hang the pty up, and its next open would find it so.
        keep_open_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (keep_open_ < 0) fail("cannot open", path_);
        make_raw(keep_open_);
    } else {
        path_ = options.device;
        fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) fail("cannot open", path_);
        make_raw(fd_);
    }
    loop_.watch(fd_);
    since_ = mono_now();
    busy_.restart(since_);
}

rtu_line::~rtu_line() {
    for (int fd : {fd_, keep_open_})
        if (fd >= 0) close(fd);
}

// Reads until the descriptor is drained. Bytes got in one call share one arrival time, and rx_at_
// keeps one entry per byte of rx_, so the two must be changed together.
void rtu_line::readable(int fd, nanos now) {
    std::uint8_t buf[512];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;  // EAGAIN; EIO while nobody holds the other end
        rx_.insert(rx_.end(), buf, buf + n);
        rx_at_.insert(rx_at_.end(), static_cast<std::size_t>(n), now);
        bytes_in_ += static_cast<std::uint64_t>(n);
    }
    take_frames();
    rearm();
}

void rtu_line::take_frames() {
    for (;;) {
        const int length = frame_length(rx_);
        if (length == 0) return;
        if (length < 0) {
            rx_.erase(rx_.begin());
            rx_at_.erase(rx_at_.begin());
            ++discarded_;
            continue;
        }
        const auto n = static_cast<std::size_t>(length);
        // Called before the erase because serve_frame reads the request straight from the front of
        // rx_.
        serve_frame(n, rx_at_.front());
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
        rx_at_.erase(rx_at_.begin(), rx_at_.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// open_ maps start to end, and its intervals neither overlap nor touch, so they can be summed.
// With 10..20 and 30..40 open, adding 15..30 steps back to 10..20, absorbs both and leaves 10..40.
void rtu_line::busy_time::add(nanos from, nanos to, nanos now) {
    fold(now);
    // Merge with every interval it touches.
    auto it = open_.upper_bound(from);
    if (it != open_.begin() && std::prev(it)->second >= from) --it;
    while (it != open_.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = open_.erase(it);
    }
    open_.emplace(from, to);
}

// Moves finished intervals into closed_, counting just the part after since_. It can stop at the
// first unfinished one, since the intervals behind it end later still.
void rtu_line::busy_time::fold(nanos now) {
    for (auto it = open_.begin(); it != open_.end() && it->second <= now;) {
        const nanos from = std::max(it->first, since_);
        if (it->second > from) closed_ += it->second - from;
        it = open_.erase(it);
    }
}

// An interval reaching into the future counts up to `now`: 10..40 asked for at 25 gives 15.
nanos rtu_line::busy_time::total(nanos now) {
    fold(now);
    nanos sum = closed_;
    for (const auto &[start, end] : open_) {
        const nanos from = std::max(start, since_), to = std::min(end, now);
        if (to > from) sum += to - from;
    }
    return sum;
}

void rtu_line::busy_time::restart(nanos now) {
    // Folding comes first so that time already past is wiped with closed_. Intervals still running
    // stay open and are clipped at the new since_.
    fold(now);
    closed_ = 0;
    since_ = now;
}

void rtu_line::spoil(answer_on_wire &a) {
    // A second XOR would put the right CRC back.
    if (a.spoilt) return;
    a.spoilt = true;
    // The CRC bytes not yet on the wire come out wrong.
    for (std::size_t i = std::max(a.sent, a.bytes.size() - 2); i < a.bytes.size(); ++i)
        a.bytes[i] ^= 0xFF;
}

// Looks for late answers that overlap the half-open span from..to; one that starts exactly at `to`
// does not collide. Answers in time need no check, as line_free_ keeps later requests behind them.
// An answer hit twice is counted once.
bool rtu_line::collide(nanos from, nanos to) {
    bool hit = false;
    for (answer_on_wire &a : tx_)
        if (a.late && a.start < to && from < a.end) {
            if (!a.spoilt) ++spoilt_;
            spoil(a);
            hit = true;
        }
    return hit;
}

void rtu_line::serve_frame(std::size_t length, nanos first_byte) {
    const char_format &f = options_.format;
    ++frames_;
    // A request that came while the line was taken is treated as sent once it is free: first byte
    // at 5 ms, line free at 7 ms, so it starts at 7 ms and waited_ns_ grows by 2 ms.
    const nanos start = std::max(first_byte, line_free_);
    if (line_free_ > first_byte) {
        ++waited_;
        waited_ns_ += line_free_ - first_byte;
    }
    const nanos request_end = start + chars_ns(f, static_cast<std::int64_t>(length));
    const std::uint8_t unit = rx_[0];
    const unit_spec *spec = units_.find(unit);
    // A request that meets a late answer on the wire reaches nobody.
    if (collide(start, request_end)) {
        ++collisions_;
        spec = nullptr;
    } else if (!spec || spec->how == behaviour::silent) {
        units_.unanswered(unit, rx_[1]);
        spec = nullptr;
    }
    // Holds for requests without an answer and for late ones; an answer in time moves it further
    // below.
    line_free_ = request_end + silence_ns(f);
    const nanos now = mono_now();
    if (!spec) {
        busy_.add(start, line_free_, now);
        return;
    }
    answer_on_wire a;
    // Room for the unit, the largest PDU and the CRC, so that the answer can be built in place;
    // cut to its real size once the PDU length is known.
    a.bytes.resize(1 + max_pdu + 2);
    a.bytes[0] = unit;
    // A write counts as arrived when its last character is on the wire.
    const std::size_t pdu = units_.answer(unit, {rx_.data() + 1, length - 3}, a.bytes.data() + 1,
                                          start, request_end, wall_now() + (request_end - now));
    const std::uint16_t crc = dravink::modbus_crc16({a.bytes.data(), 1 + pdu});
    a.bytes[1 + pdu] = static_cast<std::uint8_t>(crc & 0xFF);
    a.bytes[2 + pdu] = static_cast<std::uint8_t>(crc >> 8);
    a.bytes.resize(3 + pdu);
    a.late = spec->how == behaviour::late;
    // With the request ending at 10 ms, a silence of 4 ms and a turnaround of 1 ms, an answer in
    // time starts at 15 ms. A late one starts late_ms after the request's end, with neither added.
    a.start = a.late ? request_end + nanos{spec->late_ms} * 1'000'000
                     : request_end + silence_ns(f) + options_.turnaround;
    a.end = a.start + chars_ns(f, static_cast<std::int64_t>(a.bytes.size()));
    // Tested before the answer joins tx_, so it cannot collide with itself. collide counts the
    // answers it hits; this one is counted here.
    if (collide(a.start, a.end)) {
        ++spoilt_;
        spoil(a);
    }
    if (a.late) {
        // The master may use the line while the unit thinks.
        busy_.add(start, line_free_, now);
        busy_.add(a.start, a.end + silence_ns(f), now);
    } else {
        line_free_ = a.end + silence_ns(f);
        busy_.add(start, line_free_, now);
    }
    tx_.push_back(std::move(a));
}

// A byte is due when its last bit would have left the wire. With characters of 1 ms and a start at
// 10 ms, a call at 12.5 ms finds the bytes of 11 and 12 ms due and writes both at once; the
// lateness is that of the first, 1.5 ms.
void rtu_line::timer(nanos now) {
    const char_format &f = options_.format;
    for (answer_on_wire &a : tx_) {
        std::size_t due = a.sent;
        while (due < a.bytes.size() &&
               a.start + chars_ns(f, static_cast<std::int64_t>(due + 1)) <= now)
            ++due;
        if (due == a.sent) continue;
        const nanos lateness = now - (a.start + chars_ns(f, static_cast<std::int64_t>(a.sent + 1)));
        max_lateness_ = std::max(max_lateness_, lateness);
        if (lateness > late_byte_ns) ++late_bytes_;
        const ssize_t n = write(fd_, a.bytes.data() + a.sent, due - a.sent);
        max_write_ = std::max(max_write_, mono_now() - now);
        if (n > 0) {
            a.sent += static_cast<std::size_t>(n);
            bytes_out_ += static_cast<std::uint64_t>(n);
        } else {
            ++write_errors_;
            last_write_errno_ = errno;
        }
    }
    // Finished answers must go before rearm, which would otherwise wait for a byte past their end.
    std::erase_if(tx_, [](const answer_on_wire &a) { return a.sent == a.bytes.size(); });
    // Counted from the newest byte, so a slow frame survives as long as its bytes keep coming.
    if (!rx_.empty() && now - rx_at_.back() >= stale_ns) {
        discarded_ += rx_.size();
        rx_.clear();
        rx_at_.clear();
    }
    rearm();
}

// Picks the earliest of the next byte of each queued answer and the moment the leftover input goes
// stale. With neither, `next` stays 0 and the timer is disarmed.
void rtu_line::rearm() {
    nanos next = 0;
    for (const answer_on_wire &a : tx_) {
        const nanos due =
            a.start + chars_ns(options_.format, static_cast<std::int64_t>(a.sent + 1));
        next = next ? std::min(next, due) : due;
    }
    if (!rx_.empty()) {
        const nanos stale = rx_at_.back() + stale_ns;
        next = next ? std::min(next, stale) : stale;
    }
    loop_.arm(next);
}

std::string rtu_line::stats(nanos now) {
    const char_format &f = options_.format;
    const double elapsed = static_cast<double>(now - since_) / 1e9;
    const double busy = static_cast<double>(busy_.total(now)) / 1e9;
    char buf[1024];
    std::snprintf(
        buf, sizeof buf,
        "\"mode\":\"rtu\",\"path\":\"%s\",\"baud\":%d,\"format\":\"%d%c%d\","
        "\"bits_per_char\":%d,\"char_us\":%.3f,\"silence_us\":%.3f,\"turnaround_us\":%.3f,"
        "\"elapsed_s\":%.6f,\"frames\":%llu,\"collisions\":%llu,\"spoilt_answers\":%llu,"
        "\"line_busy_s\":%.6f,\"line_busy_fraction\":%.4f,"
        "\"waited\":%llu,\"waited_s\":%.6f,\"bytes_in\":%llu,\"bytes_out\":%llu,"
        "\"discarded\":%llu,\"max_lateness_us\":%.1f,\"late_bytes\":%llu,"
        "\"write_errors\":%llu,\"last_write_errno\":%d,\"max_write_us\":%.1f,",
        path_.c_str(), dravink::line_rate(f.baud), f.data_bits, f.parity, f.stop_bits,
        dravink::character_bits(f), dravink::character_us(f), dravink::frame_silence_us(f),
        static_cast<double>(options_.turnaround) / 1e3, elapsed,
        static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(collisions_),
        static_cast<unsigned long long>(spoilt_), busy, elapsed > 0 ? busy / elapsed : 0.0,
        static_cast<unsigned long long>(waited_), static_cast<double>(waited_ns_) / 1e9,
        static_cast<unsigned long long>(bytes_in_), static_cast<unsigned long long>(bytes_out_),
        static_cast<unsigned long long>(discarded_), static_cast<double>(max_lateness_) / 1e3,
        static_cast<unsigned long long>(late_bytes_),
        static_cast<unsigned long long>(write_errors_), last_write_errno_,
        static_cast<double>(max_write_) / 1e3);
    // The text above ends in a comma because the units' members follow it.
    return buf + units_.stats_members();
}

// Clears the figures but not the traffic: rx_, tx_ and line_free_ stay, so answers under way are
// still sent and fall into the new count. last_write_errno_ is kept too.
void rtu_line::reset(nanos now) {
    since_ = now;
    busy_.restart(now);
    waited_ns_ = max_lateness_ = max_write_ = 0;
    frames_ = collisions_ = spoilt_ = waited_ = bytes_in_ = bytes_out_ = discarded_ = late_bytes_ =
        0;
    units_.reset();
}

}  // namespace bench::line
