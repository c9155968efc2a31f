#include "mqtt/mqtt_linger.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dravink {

connection_linger::connection_linger(int sock) noexcept
    : fd_(sock >= 0 ? ::fcntl(sock, F_DUPFD_CLOEXEC, 0) : -1) {}

connection_linger::~connection_linger() {
    if (fd_ >= 0) ::close(fd_);
}

bool connection_linger::finish(std::chrono::milliseconds budget) noexcept {
    if (fd_ < 0) return false;
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    bool closed = false;
    char sink[16384];
    while (!closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0) closed = true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    }
    ::close(fd_);
    fd_ = -1;
    return closed;
}

}  // namespace dravink
