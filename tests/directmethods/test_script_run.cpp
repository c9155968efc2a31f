// Running a script: success and failure, output in pieces, the process it
// runs in (session, signals, descriptors), and a wait that a stop ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directmethods/script_run.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::script_hooks;
using dravink::script_result;
using dravink::script_run;
using namespace std::chrono_literals;

double timing() {
    const char *t = std::getenv("DRAVINK_TIMING");
    return t ? std::atof(t) : 1.0;
}

// Polls until ready() or the (stretched) deadline passes.
template <typename Ready>
bool wait_for(Ready ready, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline * timing();
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct pieces {
    std::vector<std::string> got;
    static void take(void *ctx, const char *bytes, std::size_t size) noexcept {
        static_cast<pieces *>(ctx)->got.emplace_back(bytes, size);
    }
    std::string joined() const {
        std::string all;
        for (const std::string &p : got) all += p;
        return all;
    }
};

std::atomic<bool> stop_flag{false};
bool stop_now() noexcept {
    return stop_flag.load();
}

TEST(DirectMethodsScriptRun, StatusTable) {
    // clang-format off
    const struct { const char *label; std::string command; script_result want; } cases[] = {
        {"exit 0", "exit 0", script_result::succeeded},
        {"true with output", "echo done", script_result::succeeded},
        {"exit 3", "exit 3", script_result::failed},
        {"exit 127", "exit 127", script_result::failed},
        {"killed", "kill -9 $$", script_result::failed},
        {"terminated", "kill -TERM $$", script_result::failed},
        {"no such script", "/nonexistent/script-1.sh 'x'", script_result::failed},
        {"not executable", "/dev/null 'x'", script_result::failed},
        // Longer than the system takes for one argument: the shell never runs.
        {"command line too long", "exit 0 #" + std::string(200 * 1024, 'x'),
         script_result::failed},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(script_run(c.command.c_str(), script_hooks{}), c.want);
    }
    EXPECT_EQ(script_run(nullptr, script_hooks{}), script_result::not_started);
}

// 600 bytes while the script is still running arrive whole, in pieces of at
// most 255 bytes; the output of one that ends at once is read only until its
// end is seen.
TEST(DirectMethodsScriptRun, OutputInPieces) {
    const dravink::test::temp_dir dir;
    const std::string text(600, 'a');
    const std::string go = dir.file("go");
    const std::string waits =
        "printf %s " + text + "; while [ ! -e " + go + " ]; do sleep 0.01; done; exit 0";

    struct sink {
        pieces seen;
        std::string go;
        static void take(void *ctx, const char *bytes, std::size_t size) noexcept {
            auto *s = static_cast<sink *>(ctx);
            pieces::take(&s->seen, bytes, size);
            if (s->seen.joined().size() >= 600) std::ofstream(s->go).put('1');
        }
    } running{{}, go};
    EXPECT_EQ(script_run(waits.c_str(), script_hooks{sink::take, &running, nullptr}),
              script_result::succeeded);
    EXPECT_EQ(running.seen.joined(), text);
    EXPECT_GE(running.seen.got.size(), 3u);
    for (const std::string &p : running.seen.got) EXPECT_LE(p.size(), 255u);

    pieces at_once;
    const std::string ends = "printf %s " + text + "; exit 0";
    EXPECT_EQ(script_run(ends.c_str(), script_hooks{pieces::take, &at_once, nullptr}),
              script_result::succeeded);
    EXPECT_EQ(text.compare(0, at_once.joined().size(), at_once.joined()), 0);
    for (const std::string &p : at_once.got) EXPECT_LE(p.size(), 255u);
}

// The script's shell: its own session, no blocked or ignored signals even when
// the calling thread has some, and only 0, 1 and 2 open, 1 and 2 being the
// pipe, even when the caller holds a descriptor without close-on-exec (a
// command in it lists its own descriptors).
TEST(DirectMethodsScriptRun, CleanProcess) {
    const dravink::test::temp_dir dir;
    const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 40);
    ASSERT_EQ(leaked, 40);
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
    struct sigaction ignore {
    }, old_pipe{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);

    // The shell's own signal state is read by the program it becomes (exec),
    // not by a child: the shell blocks every signal for a moment around each
    // fork, and a child reading its status then would see that.
    const std::string command =
        "ls -l /proc/self/fd > " + dir.file("fds") + "; cat /proc/$$/stat > " + dir.file("stat") +
        "; echo $$ > " + dir.file("pid") + "; exec cat /proc/self/status > " + dir.file("status");
    const script_result r = script_run(command.c_str(), script_hooks{});

    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(leaked);
    ASSERT_EQ(r, script_result::succeeded);

    // "pid (sh) state ppid pgrp session ..."
    const std::string pid = slurp(dir.file("pid")).substr(0, slurp(dir.file("pid")).find('\n'));
    std::istringstream stat(slurp(dir.file("stat")).substr(slurp(dir.file("stat")).rfind(')') + 1));
    std::string state, ppid, pgrp, session;
    stat >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, pid) << "a session of its own";
    EXPECT_EQ(pgrp, pid);

    std::map<std::string, std::string> status;
    std::istringstream lines(slurp(dir.file("status")));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        const auto value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos && value != std::string::npos)
            status[line.substr(0, colon)] = line.substr(value);
    }
    EXPECT_EQ(status["SigBlk"], "0000000000000000");
    // The C library keeps two real-time signals of its own (32 and 33) ignored.
    EXPECT_EQ(std::stoull(status["SigIgn"], nullptr, 16) & 0x7fffffffu, 0u) << status["SigIgn"];

    // "lr-x------ 1 root root 64 Jan  1 00:00 0 -> /dev/null"
    std::map<std::string, std::string> fds;
    std::istringstream listing(slurp(dir.file("fds")));
    for (std::string line; std::getline(listing, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const auto name = line.rfind(' ', arrow - 1) + 1;
        fds[line.substr(name, arrow - name)] = line.substr(arrow + 4);
    }
    // ls's own: 0, 1 (the file), 2 and the directory it lists.
    std::erase_if(fds, [](const auto &fd) { return fd.second.ends_with("/fd"); });
    ASSERT_EQ(fds.size(), 3u) << slurp(dir.file("fds"));
    EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2")) << slurp(dir.file("fds"));
    EXPECT_EQ(fds["2"].rfind("pipe:", 0), 0u);
}

// A script that leaves a process behind holding its output open: its own end
// is seen at the next turn of the wait, not when the pipe closes.
TEST(DirectMethodsScriptRun, EndSeenWhileOutputStaysOpen) {
    const dravink::test::temp_dir dir;
    const std::string command = "sleep 60 & echo $! > " + dir.file("pid") + "; exit 4";
    auto run = std::async(std::launch::async, [&] { return script_run(command.c_str(), {}); });
    const bool ended = run.wait_for(10s * timing()) == std::future_status::ready;
    const pid_t left = std::atoi(slurp(dir.file("pid")).c_str());
    if (left > 0) ::kill(left, SIGKILL);
    ASSERT_TRUE(ended);
    EXPECT_EQ(run.get(), script_result::failed);
}

bool alive(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(") ");
    return close != std::string::npos && stat[close + 2] != 'Z';
}

// A script that never ends, with a process of its own beside it in its
// group: a stop or the time limit ends both, and the run reaps the script.
TEST(DirectMethodsScriptRun, StopAndLimitEndTheScriptsProcessGroup) {
    for (const bool by_limit : {false, true}) {
        SCOPED_TRACE(by_limit ? "time limit" : "stop");
        const dravink::test::temp_dir dir;
        const std::string pid_file = dir.file("pid");
        const std::string command = "sleep 60 & echo $! > " + dir.file("child") + "; echo $$ > " +
                                    pid_file + "; while :; do sleep 1; done";
        stop_flag = false;
        const std::int64_t limit_ms = by_limit ? 1500 : 0;
        const auto start = std::chrono::steady_clock::now();
        auto run = std::async(std::launch::async, [&] {
            return script_run(command.c_str(), script_hooks{nullptr, nullptr, stop_now, limit_ms});
        });
        ASSERT_TRUE(wait_for([&] { return slurp(pid_file).find('\n') != std::string::npos; }, 10s));
        const pid_t script = std::atoi(slurp(pid_file).c_str());
        const pid_t child = std::atoi(slurp(dir.file("child")).c_str());
        ASSERT_GT(script, 0);
        ASSERT_GT(child, 0);
        EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout) << "it waits while it may";

        if (!by_limit) stop_flag = true;
        const bool ended = run.wait_for(10s * timing()) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(ended);
        EXPECT_EQ(run.get(), by_limit ? script_result::timed_out : script_result::stopped);
        if (by_limit) {
            EXPECT_GE(took, 1500ms);
        }
        // Reaped: no zombie of the script is left; its child is gone too.
        EXPECT_EQ(::waitpid(script, nullptr, WNOHANG), -1);
        EXPECT_TRUE(wait_for([&] { return !alive(child); }, 2s)) << "the child still runs";
        if (alive(child)) ::kill(child, SIGKILL);
        stop_flag = false;
    }
}

// A script that ends within its limit is not touched by it.
TEST(DirectMethodsScriptRun, LimitLeavesAQuickScriptAlone) {
    EXPECT_EQ(script_run("sleep 0.1; exit 0", script_hooks{nullptr, nullptr, nullptr, 5000}),
              script_result::succeeded);
    EXPECT_EQ(script_run("exit 5", script_hooks{nullptr, nullptr, nullptr, 5000}),
              script_result::failed);
}

}  // namespace
