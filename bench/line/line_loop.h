// The line-model slave's one thread: an epoll loop over the transport's
// descriptors, an absolute monotonic timer (timerfd), and the control
// channel: a line on standard input ("stats", "reset", "quit") or SIGUSR1
// (stats). The report is one JSON line on standard output. The loop ends when
// standard input ends or says "quit".
#pragma once

#include <string>

#include "bench/line/line_timing.h"

namespace bench::line {

nanos mono_now();
nanos wall_now();

// What the loop drives: a pty line or a TCP listener.
class transport {
  public:
    virtual ~transport() = default;
    // A watched descriptor is readable (or hung up).
    virtual void readable(int fd, nanos now) = 0;
    // The timer armed last has come due.
    virtual void timer(nanos now) = 0;
    // The counts as JSON members, without braces.
    virtual std::string stats(nanos now) = 0;
    virtual void reset(nanos now) = 0;
};

class event_loop {
  public:
    event_loop();
    ~event_loop();
    event_loop(const event_loop &) = delete;
    event_loop &operator=(const event_loop &) = delete;

    void watch(int fd);
    void unwatch(int fd);
    // Fires transport::timer at the monotonic time `at` (already past: at
    // once); 0 disarms.
    void arm(nanos at);

    // Serves until standard input ends or asks to quit; returns the exit status.
    int run(transport &t);

  private:
    bool control(transport &t, nanos now);  // false: quit
    void report(transport &t, nanos now);

    int epoll_ = -1;
    int timer_ = -1;
    int signals_ = -1;
    nanos armed_ = 0;
    std::string input_;
};

}  // namespace bench::line
