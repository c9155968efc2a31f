// A send window (hold/send_window.h) on a fake MQTT library and a clock of
// the test's own, for the holders' policy tests: what the library was given,
// in order, what it answers, and the time the holders read. No broker, no
// sleeping. Header-only; the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hold/holder.h"
#include "hold/send_window.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace dravink::test {

struct published {
    std::string topic;
    std::string payload;
    int qos;
    bool retain;
};

// The library's answers and what it was given; one at a time (the holders
// keep one window).
struct fake_library_state {
    library_answer answer = library_answer::queued;
    std::vector<published> given;
    int wakes = 0;
    std::vector<send_result> reports;
    std::int64_t now_us = 1000000;
};

inline fake_library_state fake;

inline library_result fake_publish(const char *topic, const char *payload, std::size_t len, int qos,
                                   bool retain) noexcept {
    fake.given.push_back({topic, std::string(payload, len), qos, retain});
    const int rc = fake.answer == library_answer::queued ? 0 : 4;
    return {rc, fake.answer, static_cast<int>(fake.given.size())};
}

inline void fake_wake() noexcept {
    ++fake.wakes;
}

inline void fake_report(const send_result &r) {
    fake.reports.push_back(r);
}

inline std::int64_t fake_now_us() noexcept {
    return fake.now_us;
}

inline send_window_setup fake_setup(int qos, bool retain_all = false) {
    return {.qos = qos,
            .retain_all = retain_all,
            .acknowledged = qos > 0,
            .publish = fake_publish,
            .wake = fake_wake,
            .report = fake_report};
}

// Each case: a fresh fake library, a window on it and the log in a file of
// the case's own.
class holder_case {
  public:
    explicit holder_case(int qos, bool retain_all = false) : window(fake_setup(qos, retain_all)) {
        fake = fake_library_state{};
    }

    // The payloads the library was given, in order.
    std::vector<std::string> payloads() const {
        std::vector<std::string> out;
        for (const published &p : fake.given) out.push_back(p.payload);
        return out;
    }

    // The broker acknowledges every message the library holds.
    void ack_all() {
        while (window.unacked() > 0) window.acked();
    }

    temp_dir dir;
    log_capture log{dir};
    send_window window;
};

// "0", "1", ... "n-1".
inline std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int n = from; n < to; ++n) out.push_back(std::to_string(n));
    return out;
}

// Sends "from" to "to - 1" on topic; every one must be taken.
inline void send_numbers(const holder &h, int from, int to, const char *topic = "t") {
    for (const std::string &n : numbers(from, to))
        EXPECT_TRUE(h.send(topic, n.data(), n.size(), false).taken) << n;
}

}  // namespace dravink::test
