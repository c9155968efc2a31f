// The log file sink: appends formatted lines to one file and rotates it by
// size, keeping the older files as <path>.1 (newest) .. <path>.N (oldest), so
// that "rm -f <path>*" removes every one of them.
//
// Owned by the daemon's logger (log.cpp). Not locked itself: every log call
// already holds g_log_mutex, which serialises all use of the sink.
#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <string>

#include "base/owners.h"

namespace dravink {

class rotating_log_sink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    // Opens (creating, appending to) the file at path. A file never grows past
    // max_size bytes unless a single line is longer; max_files old files are kept.
    rotating_log_sink(std::string path, std::size_t max_size, int max_files);

    // False when the file could not be opened; lines are then dropped.
    bool is_open() const { return file_ != nullptr; }

  protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

  private:
    void open_file();
    void rotate();
    std::size_t current_size() const;

    std::string path_;
    std::size_t max_size_;
    int max_files_;
    file_ptr file_;
};

}  // namespace dravink
