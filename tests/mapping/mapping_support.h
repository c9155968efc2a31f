// Helpers shared by the mapping tests: a private directory, file contents,
// captured standard streams, and a fixture that loads a CSV text through the
// real start-up step and reports what a user would see.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/log_setup.h"
#include "mapping/mapdata.h"
#include "tests/support/temp_dir.h"

namespace mapping_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or nothing when it does not exist.
inline std::optional<std::string> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory of its own, removed with everything in it.
using dravink::test::temp_dir;

// Sends standard output and standard error into one file while alive, so the
// order in which the two streams' blocks appear is what a terminal would show.
class stdio_capture {
  public:
    explicit stdio_capture(const fs::path &file) : file_(file) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        std::FILE *f = std::fopen(file.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::fclose(f);
        }
    }
    ~stdio_capture() { finish(); }
    stdio_capture(const stdio_capture &) = delete;
    stdio_capture &operator=(const stdio_capture &) = delete;

    // Restores the streams and returns what was written meanwhile.
    std::string finish() {
        if (saved_out_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(saved_out_, 1);
            dup2(saved_err_, 2);
            close(saved_out_);
            close(saved_err_);
            saved_out_ = saved_err_ = -1;
        }
        return read_file(file_).value_or("");
    }

  private:
    fs::path file_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

// What one start-up load shows.
struct load_result {
    std::string console;
    std::optional<std::string> map;
    std::optional<std::string> ex_map;
    std::optional<std::string> log;
};

// Every test starts and ends with an empty table and logging off.
class mapping_fixture : public ::testing::Test {
  protected:
    void TearDown() override {
        g_log.store(0);
        dravink::log_close();
        mapdata_free();
    }

    fs::path path(const char *name) const { return dir_.path() / name; }

    // Writes csv as the mapping file and runs the start-up step on it. With
    // with_log the log is on and goes to a file of its own (and, as in the
    // daemon, also to standard error, so into the console text).
    load_result load(const std::string &csv, bool with_log = false) {
        write_file(path("config.csv"), csv);
        return load_path(path("config.csv").c_str(), with_log);
    }

    load_result load_path(const char *csv_path, bool with_log = false) {
        if (with_log) {
            dravink::log_open(path("dravink.log").c_str());
            g_log.store(1);
        }
        load_result result;
        {
            stdio_capture capture(path("console.txt"));
            mapdata_init(csv_path, path("map.txt").c_str(), path("ex_map.txt").c_str());
            g_log.store(0);
            dravink::log_close();
            result.console = capture.finish();
        }
        result.map = read_file(path("map.txt"));
        result.ex_map = read_file(path("ex_map.txt"));
        result.log = read_file(path("dravink.log"));
        return result;
    }

    temp_dir dir_;
};

// The table's entries in order, for checks on fields no listing shows.
inline std::vector<const mapdata_entry *> entries() {
    std::vector<const mapdata_entry *> all;
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) all.push_back(e);
    return all;
}

}  // namespace mapping_test
