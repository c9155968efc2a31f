/*
 * Gives a benchmark its own /tmp and a mosquitto process on a loopback port. Call private_tmp
 * before constructing a broker, or the configuration file lands in the /tmp in use until then. The
 * constructor writes that file, spawns the program and probes the port until a connection
 * succeeds.
 */
#include "bench/common/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

extern char **environ;

namespace bench {

namespace {

bool port_open(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

bool private_tmp() {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Without private propagation, the mount on /tmp below could spread to the host's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("bench-tmp", "/tmp", "tmpfs", 0, nullptr) == 0;
}

mqtt_broker::mqtt_broker(int port) : port_(port ? port : dravink::test::free_loopback_port()) {
    const std::string conf = "/tmp/bench-mosquitto.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // spawn.
    std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n"
                        << "persistence false\nuser root\n";
    std::string a0 = "mosquitto", a1 = "-c", a2 = conf;
    char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid_, "mosquitto", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // Pauses at most 200 times for 20 ms, about 4 seconds in all.
    for (int i = 0; i < 200 && !port_open(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

mqtt_broker::~mqtt_broker() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace bench
