/*
 * Runs a Modbus TCP responder on loopback in a thread of the calling process. The constructor
 * registers the listening socket and a stop eventfd with epoll, then starts loop(). That loop
 * accepts connections, drains readable sockets into per-connection buffers and lets serve_frames()
 * answer what is complete. The connection table is local to the thread and needs no lock; the
 * destructor signals the eventfd and joins before it closes the shared descriptors.
 */
#include "bench_slave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

struct Conn {
    std::vector<std::uint8_t> in;
};

std::uint16_t u16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void put16(std::uint8_t *p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Answers every complete frame in the buffer with one send each.
void serve_frames(int fd, Conn &c) {
    std::size_t used = 0;
    while (c.in.size() - used >= 7) {
        const std::uint8_t *f = c.in.data() + used;
        // The length field leaves out the six bytes up to its own end, so a field of 6 means a
        // 12-byte frame.
        std::size_t len = 6 + u16(f + 4);
        if (c.in.size() - used < len) break;
        std::uint8_t out[260];
        std::memcpy(out, f, 7);  // identifier, protocol, (length), unit
        std::size_t n;
        std::uint8_t function = f[7];
        // At least 12 bytes means address and quantity lie inside this frame. The limit of 125
        // keeps the byte count at 250 and the reply at 259 bytes, within out; a quantity of 0 or
        // above 125 gets the exception reply.
        if (function == 3 && len >= 12 && u16(f + 10) >= 1 && u16(f + 10) <= 125) {
            unsigned address = u16(f + 8), quantity = u16(f + 10);
            out[7] = 3;
            out[8] = static_cast<std::uint8_t>(2 * quantity);
            for (unsigned i = 0; i < quantity; ++i) put16(out + 9 + 2 * i, address + i);
            n = 9 + 2 * quantity;
        } else if (function == 6 && len >= 12) {
            // The reply to a single write repeats function, address and value. Nothing is stored,
            // so a later read still returns the address.
            std::memcpy(out + 7, f + 7, 5);
            n = 12;
        } else {
            out[7] = static_cast<std::uint8_t>(function | 0x80);
            out[8] = 1;
            n = 9;
        }
        // Replaces the length copied from the request: ten registers give n = 29 and a field of
        // 23.
        put16(out + 4, static_cast<unsigned>(n - 6));
        if (send(fd, out, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
        used += len;
    }
    // Drops the answered frames in one move and keeps a partial one for the next read.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace

EpollSlave::EpollSlave(int cpu) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 16) != 0) {
        std::perror("bench slave");
        return;
    }
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
    ev.data.fd = stop_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, &ev);
    // Started last because loop() uses both descriptors set above.
    thread_ = std::thread([this] { loop(); });
    // A negative cpu leaves the thread unpinned.
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
    }
}

EpollSlave::~EpollSlave() {
    // An eventfd takes eight-byte writes; a nonzero count makes it readable and wakes the wait,
    // which has no timeout.
    std::uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof one) < 0) std::perror("bench slave stop");
    if (thread_.joinable()) thread_.join();
    close(stop_fd_);
    close(epoll_fd_);
    close(listen_fd_);
}

void EpollSlave::loop() {
    std::unordered_map<int, Conn> conns;
    epoll_event events[32];
    for (;;) {
        int n = epoll_wait(epoll_fd_, events, 32, -1);
        if (n < 0) continue;
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == stop_fd_) {
                for (auto &[cfd, c] : conns) close(cfd);
                return;
            }
            if (fd == listen_fd_) {
                // Accepted sockets must not block either, since the drain loop below ends on
                // EAGAIN when the peer stays connected.
                int c = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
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
            Conn &c = conns[fd];
            std::uint8_t buf[4096];
            ssize_t r;
            bool closed = false;
            while ((r = recv(fd, buf, sizeof buf, 0)) > 0) c.in.insert(c.in.end(), buf, buf + r);
            // EAGAIN only means the socket is drained; 0 is the peer's end of stream.
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            // Runs before the close because the last requests may arrive together with the end of
            // stream, and a peer that shut down only its sending side can still read the replies.
            serve_frames(fd, c);
            if (closed) {
                epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                // Ends the life of c, and keeps leftover bytes from a later connection given the
                // same descriptor number.
                conns.erase(fd);
            }
        }
    }
}

}  // namespace bench
