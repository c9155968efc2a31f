// Support for the engine's tests: a mapping table loaded from CSV lines and
// the pymodbus slave (tests/support/pymodbus_engine_slave.py) as a child
// process spoken to over its standard input and output. The log capture and
// the waits are tests/support's.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mapping/mapdata.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

extern char **environ;

namespace dravink::test {

// Replaces the mapping table with the given CSV lines.
inline void load_table(const temp_dir &dir, const std::vector<std::string> &lines) {
    mapdata_free();
    const std::string path = dir.file("config.csv");
    {
        std::ofstream out(path);
        for (const std::string &l : lines) out << l << "\n";
    }
    do_readcsv(path.c_str());
}

inline mapdata_entry *entry_by_id(int id) {
    for (mapdata_entry *e = mapdata_head; e; e = e->next)
        if (e->id == id) return e;
    return nullptr;
}

// The pymodbus slave over TCP on a free loopback port. A slave that does not
// start (a missing Python module, say) fails the test with its standard
// error; port() is then 0.
class pymodbus_slave {
  public:
    pymodbus_slave() {
        // A slave that is gone turns writes to it into errors, not a signal
        // that would end the whole test program without a word.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::string err_path =
            (std::filesystem::temp_directory_path() / "dravink-slave-err-XXXXXX").string();
        err_ = ::mkostemp(err_path.data(), O_CLOEXEC);
        if (err_ >= 0) ::unlink(err_path.c_str());
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (err_ >= 0) posix_spawn_file_actions_adddup2(&fa, err_, 2);
        const std::string script =
            std::string(DRAVINK_SOURCE_DIR) + "/tests/support/pymodbus_engine_slave.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--framer", "tcp"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        const std::string ready = read_line(20);
        if (ready.rfind("READY ", 0) == 0)
            port_ = std::atoi(ready.c_str() + 6);
        else
            ADD_FAILURE() << "pymodbus slave did not start (" << reap() << "): " << script
                          << "\nits standard error:\n"
                          << error_text();
    }
    ~pymodbus_slave() {
        if (to_ >= 0) {
            send("quit");
            ::close(to_);
        }
        if (pid_ > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            int status;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (from_ >= 0) ::close(from_);
        if (err_ >= 0) ::close(err_);
    }
    pymodbus_slave(const pymodbus_slave &) = delete;
    pymodbus_slave &operator=(const pymodbus_slave &) = delete;

    int port() const { return port_; }

    // One command, its one answer line ("" when none came).
    std::string command(const std::string &text) {
        send(text);
        return read_line(10);
    }

  private:
    // Ends the child that did not get ready; how it ended, as text.
    std::string reap() {
        if (pid_ <= 0) return "could not be run";
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    // What the child wrote on its standard error (the last 3000 bytes).
    std::string error_text() const {
        std::string text;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = err_ >= 0 ? ::pread(err_, buf, sizeof buf, at) : 0;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        if (text.size() > 3000) text.erase(0, text.size() - 3000);
        return text.empty() ? "(empty)" : text;
    }
    void send(const std::string &text) {
        const std::string line = text + "\n";
        if (::write(to_, line.data(), line.size()) < 0) return;
    }
    std::string read_line(double seconds) {
        std::string line;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * timing());
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(from_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    int port_ = 0;
    int err_ = -1;
};

}  // namespace dravink::test
