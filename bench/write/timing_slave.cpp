#include "timing_slave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace bench {

namespace {

std::uint16_t be16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void put_be16(std::uint8_t *p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

constexpr std::size_t MBAP = 7;  // transaction, protocol, length, unit

}  // namespace

timing_slave::timing_slave() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("timing slave");
        return;
    }
    port_ = ntohs(addr.sin_port);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int fd : {listen_fd_, stop_fd_}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
    }
    thread_ = std::thread([this] { loop(); });
}

timing_slave::~timing_slave() {
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0 && write(stop_fd_, &one, sizeof one) < 0) std::perror("timing slave stop");
    if (thread_.joinable()) thread_.join();
    for (int fd : {stop_fd_, epoll_fd_, listen_fd_})
        if (fd >= 0) close(fd);
}

std::optional<register_write> timing_slave::next_write(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!written_.wait_for(lock, timeout, [this] { return !writes_.empty(); })) return std::nullopt;
    register_write w = writes_.front();
    writes_.pop_front();
    return w;
}

read_stats timing_slave::reads() {
    std::lock_guard lock(mutex_);
    return reads_;
}

void timing_slave::reset_reads() {
    std::lock_guard lock(mutex_);
    reads_ = {};
}

// Answers every complete request in the buffer.
void timing_slave::serve(int fd, std::deque<std::uint8_t> &in) {
    for (;;) {
        if (in.size() < MBAP + 1) return;
        std::uint8_t head[MBAP];
        std::copy(in.begin(), in.begin() + MBAP, head);
        const std::size_t frame = 6 + be16(head + 4);
        if (frame < MBAP + 1 || frame > 260) {
            in.clear();  // not Modbus: drop it all
            return;
        }
        if (in.size() < frame) return;
        std::uint8_t req[260];
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frame), req);
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frame));
        const auto now = bench_clock::now();

        std::uint8_t out[260];
        std::memcpy(out, req, MBAP);
        const std::uint8_t function = req[7];
        std::size_t n = 0;
        if ((function == 3 || function == 4) && frame >= 12) {
            const unsigned address = be16(req + 8), quantity = be16(req + 10);
            if (quantity >= 1 && quantity <= 125) {
                out[7] = function;
                out[8] = static_cast<std::uint8_t>(2 * quantity);
                for (unsigned i = 0; i < quantity; ++i) put_be16(out + 9 + 2 * i, address + i);
                n = 9 + 2 * quantity;
                std::lock_guard lock(mutex_);
                if (reads_.count++ == 0) reads_.first = now;
                reads_.last = now;
            }
        } else if ((function == 6 && frame >= 12) || (function == 16 && frame >= 15)) {
            const std::uint8_t *value = function == 6 ? req + 10 : req + 13;
            {
                std::lock_guard lock(mutex_);
                writes_.push_back({be16(req + 8), be16(value), now});
            }
            written_.notify_one();
            std::memcpy(out + 7, req + 7, 5);  // function, address, value or quantity
            n = 12;
        }
        if (n == 0) {
            out[7] = static_cast<std::uint8_t>(function | 0x80);
            out[8] = 1;
            n = 9;
        }
        put_be16(out + 4, static_cast<unsigned>(n - 6));
        if (send(fd, out, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    }
}

void timing_slave::loop() {
    std::map<int, std::deque<std::uint8_t>> conns;
    epoll_event events[16];
    for (;;) {
        const int n = epoll_wait(epoll_fd_, events, 16, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stop_fd_) {
                for (auto &c : conns) close(c.first);
                return;
            }
            if (fd == listen_fd_) {
                const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0) continue;
                int on = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.fd = c;
                epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c, &ev);
                conns[c];
                continue;
            }
            std::deque<std::uint8_t> &in = conns[fd];
            std::uint8_t buf[4096];
            ssize_t r;
            while ((r = recv(fd, buf, sizeof buf, 0)) > 0) in.insert(in.end(), buf, buf + r);
            serve(fd, in);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                conns.erase(fd);
            }
        }
    }
}

}  // namespace bench
