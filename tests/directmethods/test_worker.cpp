// The worker's start and stop as the lifecycle calls them, a reload's stop
// and start again included. Each case runs in a child process of its own
// (the worker and its queue are process-wide); the ones with scripts get a
// private /tmp in a mount namespace of their own, so that
// /tmp/dravink/script-<n>.sh are their own files and the host's /tmp is not
// touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/flags.h"
#include "config/config.h"
#include "directmethods/direct_methods.h"
#include "directmethods/worker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono;
using dravink::test::read_file;

// The stop is final for the process, so each stop case runs in a child of
// its own: forked ("fast"), not the test program started again, which also
// works where the program runs under an emulator that the kernel does not
// know how to start. The cases run one per process, so no other thread
// exists at the fork.
//
// Ends the child: status 0 when nothing went wrong, otherwise 1 with the
// failure on standard error, where the death test shows it.
[[noreturn]] void finish(const std::string &failure) {
    if (failure.empty()) std::_Exit(0);
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

std::string stop_while_idle() {
    if (direct_methods_start() != 0) return "the worker did not start";
    if (direct_methods_start() != 0) return "a second start failed";
    g_quit.store(1);
    direct_methods_stop();
    if (!dravink::direct_methods_stopping()) return "not stopping after the stop";
    // A message that would match is no longer queued.
    cfg_info cfg;
    cfg.direct_method_enable = 1;
    cfg.direct_method[0].topic = "a/POST/#";
    direct_methods_find_topic(&cfg, "a/POST/x/?$rid=1", "p");
    if (dravink::direct_methods_queue().size() != 0) return "a job was queued after the stop";
    direct_methods_stop();
    return "";
}

TEST(DirectMethodsWorker, StopJoinsTheWaitingWorkerAndRefusesLaterJobs) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(finish(stop_while_idle()), ::testing::ExitedWithCode(0), "");
}

bool write_script(const std::string &path, const std::string &body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    return ::chmod(path.c_str(), 0755) == 0;
}

bool private_tmp() {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("dravink-test", "/tmp", "tmpfs", 0, nullptr) != 0)
        return false;
    std::filesystem::create_directories("/tmp/dravink");
    return true;
}

// A script that never ends: the stop returns at once, ends the script (its
// process group, in the session of the shell the worker started), and the
// job queued behind it never runs.
std::string stop_while_a_script_hangs() {
    if (!private_tmp()) return "no private /tmp";
    if (!write_script("/tmp/dravink/script-1.sh", "echo $$ > /tmp/dravink/pid\nexec sleep 30\n") ||
        !write_script("/tmp/dravink/script-2.sh", "touch /tmp/dravink/next\n"))
        return "scripts not written";
    cfg_info cfg;
    cfg.direct_method_enable = 1;
    cfg.direct_method[0].topic = "hang/POST/#";
    cfg.direct_method[1].topic = "next/POST/#";
    cfg.direct_method[1].resp_ok = "ok";
    if (direct_methods_start() != 0) return "the worker did not start";
    direct_methods_find_topic(&cfg, "hang/POST/x/?$rid=1", "go");
    direct_methods_find_topic(&cfg, "next/POST/x/?$rid=2", "go");
    pid_t script = 0;
    dravink::test::wait_until(
        [&] {
            script = std::atoi(read_file("/tmp/dravink/pid").c_str());
            return script > 0;
        },
        10);
    if (script <= 0) return "the script did not start";

    // As the lifecycle stops the daemon.
    g_quit.store(1);
    const auto start = steady_clock::now();
    direct_methods_stop();
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();

    std::string failure;
    // A stop that waited for the script would come back only with its end,
    // half a minute later; it waits at most one turn of the worker's wait.
    if (took > 1000 * dravink::test::timing())
        failure = "the stop took " + std::to_string(took) + " ms";
    // Ended by the stop (the shell the worker started is reaped by it; the
    // script, when the shell forked it, by whoever adopted it).
    const auto running = [script] {
        const std::string stat = read_file("/proc/" + std::to_string(script) + "/stat");
        return !stat.empty() && stat.find(") Z") == std::string::npos;
    };
    if (!dravink::test::wait_until([&] { return !running(); }, 2))
        failure += "; the script still runs";
    if (std::filesystem::exists("/tmp/dravink/next")) failure += "; the queued job ran";
    if (dravink::direct_methods_queue().size() != 0) failure += "; jobs left in the queue";
    if (::kill(script, 0) == 0) ::kill(-script, SIGKILL);
    return failure;
}

// A reload stops the worker and starts it again: requests are taken and run
// again, and those queued before the stop are gone.
std::string stop_and_start_again() {
    if (!private_tmp()) return "no private /tmp";
    if (!write_script("/tmp/dravink/script-1.sh", "touch /tmp/dravink/ran-$1\n"))
        return "script not written";
    cfg_info cfg;
    cfg.direct_method_enable = 1;
    cfg.direct_method[0].topic = "a/POST/#";
    if (direct_methods_start() != 0) return "the worker did not start";
    g_quit.store(1);
    direct_methods_stop();
    direct_methods_find_topic(&cfg, "a/POST/x/?$rid=1", "before");
    g_quit.store(0);
    if (direct_methods_start() != 0) return "the worker did not start again";
    if (dravink::direct_methods_stopping()) return "still stopping after the new start";
    direct_methods_find_topic(&cfg, "a/POST/x/?$rid=2", "after");
    const bool ran = dravink::test::wait_until(
        [] { return std::filesystem::exists("/tmp/dravink/ran-after"); }, 10);
    g_quit.store(1);
    direct_methods_stop();
    if (!ran) return "the request after the new start did not run";
    if (std::filesystem::exists("/tmp/dravink/ran-before")) return "a request of the stop ran";
    return "";
}

TEST(DirectMethodsWorker, StartsAgainAfterAStop) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private /tmp needs root";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(finish(stop_and_start_again()), ::testing::ExitedWithCode(0), "");
}

TEST(DirectMethodsWorker, StopDoesNotWaitForAScriptThatNeverEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private /tmp needs root";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(finish(stop_while_a_script_hangs()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
