// The daemon's log written into a file of the test's own while a capture
// lives (logging is on meanwhile and off again afterwards), and read back:
// whole, as messages without their time stamps, or as the lines that match a
// pattern, or counted with the repeats folded into one line. Header-only;
// for the tests of every library that logs.
#pragma once

#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_setup.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace dravink::test {

class log_capture {
  public:
    explicit log_capture(std::string path) : path_(std::move(path)) {
        dravink::log_open(path_.c_str());
        g_log.store(1);
    }
    explicit log_capture(const temp_dir &dir) : log_capture(dir.file("dravink.log")) {}
    ~log_capture() {
        g_log.store(0);
        dravink::log_close();
    }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

    std::string text() const { return read_file(path_); }

    // Each line's message: the line without "YYYY-MM-DD HH:MM:SS.mmm, ".
    std::vector<std::string> messages() const {
        std::vector<std::string> all;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            const auto sep = line.find(", ");
            all.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        }
        return all;
    }

    // The whole lines matching pattern.
    std::vector<std::string> lines(const std::string &pattern) const {
        const std::regex re(pattern);
        std::vector<std::string> hits;
        std::istringstream in(text());
        for (std::string l; std::getline(in, l);)
            if (std::regex_search(l, re)) hits.push_back(l);
        return hits;
    }

    // How often a message matching pattern was logged: its lines plus the
    // repeats that fold lines ("<message> [N identical lines folded]") stand
    // for, the pattern matched against the message without that note. Folds
    // still pending are written first, so every repeat so far is counted.
    std::size_t occurrences(const std::string &pattern) const {
        ::log_flush_folds();
        static const std::regex note(R"( \[(\d+) identical lines folded\]$)");
        const std::regex re(pattern);
        std::size_t total = 0;
        std::istringstream in(text());
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            const bool folded = std::regex_search(l, m, note);
            const std::string message = folded ? l.substr(0, m.position(0)) : l;
            if (std::regex_search(message, re)) total += folded ? std::stoul(m[1].str()) : 1;
        }
        return total;
    }

    // Waits until a message matching pattern was logged count times, folded
    // repeats included.
    bool wait_for(const std::string &pattern, std::size_t count = 1, double seconds = 10) const {
        return wait_until([&] { return occurrences(pattern) >= count; }, seconds);
    }

  private:
    std::string path_;
};

}  // namespace dravink::test
