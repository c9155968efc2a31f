// The log file sink: appends formatted lines to one file and rotates it by
// size, keeping the older files as <name>.1 (newest) .. <name>.N (oldest), so
// that "rm -f <name>*" removes every one of them.
//
// The file is named by a directory and a name in it: the daemon's run
// directory, verified before (config/run_dir.h), with every open, rename and
// removal made through its descriptor; or AT_FDCWD with a path. The file is
// never opened through a symbolic link and only as a regular file.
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
    // Opens (creating, appending to) the file name in dir (a copy of the
    // descriptor is kept). A file never grows past max_size bytes unless a
    // single line is longer; max_files old files are kept.
    rotating_log_sink(int dir, std::string name, std::size_t max_size, int max_files);
    // The same for a path.
    rotating_log_sink(std::string path, std::size_t max_size, int max_files);
    ~rotating_log_sink() override;
    rotating_log_sink(const rotating_log_sink &) = delete;
    rotating_log_sink &operator=(const rotating_log_sink &) = delete;

    // False when the file could not be opened; lines are then dropped.
    bool is_open() const { return file_ != nullptr; }

  protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

  private:
    void open_file();
    void rotate();
    std::size_t current_size() const;

    int dir_;  // AT_FDCWD, or a descriptor of our own
    std::string path_;
    std::size_t max_size_;
    int max_files_;
    file_ptr file_;
};

}  // namespace dravink
