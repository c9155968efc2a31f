// Modbus RTU on a pseudo-terminal at the pace of a real serial line.
//
// The master writes a request into the pty at once, so the model charges its
// wire time itself: a request starts on the wire when its first byte arrives,
// or when the line is free again if it is still busy; it lasts its characters,
// then a 3.5-character silence; the answer starts a turnaround later, its
// bytes are written one character time apart (each when its last bit would
// have arrived), and a final silence keeps the line busy. Frames are found by
// their length and CRC, not by timing, because the pty hands the master's
// bytes over in bursts.
//
// A late unit answers late_ms after the request's last character, whatever
// the master does meanwhile: the line is free while it thinks, and the
// master, having timed out, may use it. As on a real RS-485 line nobody
// listens before talking, so a late answer that overlaps another frame on
// the wire spoils both: a spoilt request reaches no unit, and a spoilt answer
// arrives with a broken CRC.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/line/line_loop.h"
#include "bench/line/line_timing.h"
#include "bench/line/line_units.h"

namespace bench::line {

struct rtu_options {
    char_format format;
    nanos turnaround = 2'000'000;
    std::string device;  // an existing tty to serve; empty: open a pty of our own
};

class rtu_line final : public transport {
  public:
    // Opens the line; path() names the tty the master is to open.
    rtu_line(const rtu_options &options, line_units &units, event_loop &loop);
    ~rtu_line() override;

    const std::string &path() const { return path_; }

    void readable(int fd, nanos now) override;
    void timer(nanos now) override;
    std::string stats(nanos now) override;
    void reset(nanos now) override;

  private:
    struct answer_on_wire {
        nanos start;  // when its first bit leaves
        nanos end;    // when its last bit has arrived
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
        bool late = false;
        bool spoilt = false;
    };
    // The time the line carried frames (silences and turnarounds included),
    // within a window: a union of intervals, since a late answer may overlap
    // others.
    class busy_time {
      public:
        void add(nanos from, nanos to, nanos now);
        // Busy time from the last restart to now.
        nanos total(nanos now);
        void restart(nanos now);

      private:
        void fold(nanos now);          // adds the intervals that are over to closed_
        std::map<nanos, nanos> open_;  // start -> end, disjoint
        nanos closed_ = 0;
        nanos since_ = 0;
    };
    void take_frames();
    void serve_frame(std::size_t length, nanos first_byte);
    // Spoils every pending late answer on the wire between from and to;
    // true when there was one.
    bool collide(nanos from, nanos to);
    static void spoil(answer_on_wire &a);
    void rearm();

    rtu_options options_;
    line_units &units_;
    event_loop &loop_;
    int fd_ = -1;         // what we read requests from and write answers to
    int keep_open_ = -1;  // our own pty's other end, so the master may close and reopen it
    std::string path_;

    std::vector<std::uint8_t> rx_;
    std::vector<nanos> rx_at_;        // arrival of every byte in rx_
    std::vector<answer_on_wire> tx_;  // in the order they were scheduled
    nanos line_free_ = 0;

    // Counts since the last reset.
    nanos since_ = 0;
    busy_time busy_;
    std::uint64_t frames_ = 0;      // requests found
    std::uint64_t collisions_ = 0;  // requests spoilt by a late answer
    std::uint64_t spoilt_ = 0;      // answers spoilt
    std::uint64_t waited_ = 0;      // requests that found the line busy
    nanos waited_ns_ = 0;           // how long they waited for it
    std::uint64_t bytes_in_ = 0, bytes_out_ = 0, discarded_ = 0;
    nanos max_lateness_ = 0;        // answer bytes written after their time
    std::uint64_t late_bytes_ = 0;  // more than 100 us after it
    std::uint64_t write_errors_ = 0;
    int last_write_errno_ = 0;
    nanos max_write_ = 0;  // the longest write() into the pty
};

}  // namespace bench::line
