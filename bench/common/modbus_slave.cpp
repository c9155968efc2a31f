/*
 * Answers Modbus TCP requests on a loopback port, from one epoll loop that runs in a thread or in
 * a forked child. Received bytes gather in a buffer per connection; serve_frames cuts whole frames
 * out of it and answer builds each reply. The constructor maps the request counter before it
 * forks, so both processes count in the same memory.
 */
#include "bench/common/modbus_slave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

constexpr std::size_t MBAP = 7;         // transaction, protocol, length, unit
constexpr std::size_t MAX_FRAME = 260;  // MBAP and the largest PDU

// Modbus sends 16-bit values high byte first: 0x01 0x2C is 1 * 256 + 44 = 300.
std::uint16_t be16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void put_be16(std::uint8_t *p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// What register reads answer: the address, or a noisy analogue value.
struct register_values {
    std::uint16_t noise = 0;
    std::minstd_rand random{20251215};

    // With noise 0, register 40 answers 40; with noise 5 it answers 9995 to 10005, whatever its
    // address.
    unsigned at(unsigned address) {
        if (noise == 0) return address;
        std::uniform_int_distribution<int> d(-noise, noise);
        return static_cast<unsigned>(10000 + d(random));
    }
};

// What a request was, for the observer.
struct request_seen {
    enum { other, read, write } kind = other;
    std::uint16_t address = 0;
    std::uint16_t value = 0;
};

// Answers one request frame of `frame` bytes (MBAP + PDU) into rsp, which
// holds MAX_FRAME bytes; returns the reply's length.
std::size_t answer(const std::uint8_t *req, std::size_t frame, std::uint8_t *rsp,
                   request_seen &seen, register_values &values) {
    // The reply keeps the request's transaction, protocol and unit bytes; the length copied here
    // is replaced once the PDU's size is known.
    std::memcpy(rsp, req, MBAP);
    const std::uint8_t function = req[7];
    // A shorter frame has no room for both fields; the zero quantity then fails the range checks
    // of the reads, so it gets the exception.
    const unsigned address = frame >= 12 ? be16(req + 8) : 0;
    const unsigned quantity = frame >= 12 ? be16(req + 10) : 0;
    rsp[7] = function;
    std::size_t pdu = 0;
    // 125 registers still fit the reply buffer: 9 bytes before the data and 250 of data make 259,
    // within MAX_FRAME.
    if ((function == 3 || function == 4) && quantity >= 1 && quantity <= 125) {
        rsp[8] = static_cast<std::uint8_t>(2 * quantity);
        for (unsigned i = 0; i < quantity; ++i) put_be16(rsp + 9 + 2 * i, values.at(address + i));
        pdu = 2 + 2 * quantity;
        seen.kind = request_seen::read;
    } else if ((function == 1 || function == 2) && quantity >= 1 && quantity <= 2000) {
        const unsigned bytes = (quantity + 7) / 8;
        rsp[8] = static_cast<std::uint8_t>(bytes);
        std::memset(rsp + 9, 0, bytes);
        // Bits fill from the lowest: ten coils from address 0 give the bytes 0xAA and 0x02. Only
        // odd coils are set, hence the clearing before.
        for (unsigned i = 0; i < quantity; ++i)
            if ((address + i) % 2) rsp[9 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        // The kind stays other, so an observer hears nothing of coil reads.
        pdu = 2 + bytes;
    } else if ((function == 6 && frame >= 12) || (function == 16 && frame >= 15)) {
        // The reply to either is function, address and value or quantity.
        std::memcpy(rsp + 7, req + 7, 5);
        pdu = 5;
        // Function 16 carries a quantity and a byte count before its values, so the first one is
        // at byte 13 and the frame needs 15 bytes.
        seen = {request_seen::write, static_cast<std::uint16_t>(address),
                be16(function == 6 ? req + 10 : req + 13)};
    } else {
        rsp[7] = static_cast<std::uint8_t>(function | 0x80);
        rsp[8] = 1;
        pdu = 2;
    }
    // The length field counts the unit byte and the PDU: for one register the PDU is 4 bytes, the
    // field says 5 and the reply has 11.
    put_be16(rsp + 4, static_cast<unsigned>(pdu + 1));
    return MBAP + pdu;
}

// Answers every complete request in `in`, one send each, and drops them.
void serve_frames(int fd, std::vector<std::uint8_t> &in, std::atomic<std::uint64_t> &count,
                  slave_observer *observer, register_values &values) {
    std::size_t used = 0;
    std::uint8_t rsp[MAX_FRAME];
    while (in.size() - used >= MBAP + 1) {
        const std::uint8_t *req = in.data() + used;
        // The length counts from byte 6 on: a read request with length 6 is a frame of 12 bytes.
        const std::size_t frame = 6 + be16(req + 4);
        if (frame < MBAP + 1 || frame > MAX_FRAME) {
            used = in.size();  // not Modbus: drop it all
            break;
        }
        // An incomplete frame stays in the buffer until a later receive finishes it.
        if (in.size() - used < frame) break;
        request_seen seen;
        const std::size_t n = answer(req, frame, rsp, seen, values);
        count.fetch_add(1, std::memory_order_relaxed);
        if (observer && seen.kind != request_seen::other) {
            const auto now = bench_clock::now();
            if (seen.kind == request_seen::read)
                observer->on_read(now);
            else
                observer->on_write(seen.address, seen.value, now);
        }
        // MSG_NOSIGNAL makes a send to a closed connection fail here instead of raising SIGPIPE,
        // which would end the process.
        if (send(fd, rsp, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        used += frame;
    }
    // Erasing once, after the loop, keeps req valid inside it and moves the leftover bytes a
    // single time.
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
}

void watch(int epoll_fd, int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

// The slave's loop, until stop_fd (if any) is written. Level-triggered, so
// one receive per wake-up is enough: what is left wakes the loop again.
void serve(int listen_fd, int stop_fd, std::atomic<std::uint64_t> &count, slave_observer *observer,
           std::uint16_t noise) {
    register_values values{noise};
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    watch(ep, listen_fd);
    if (stop_fd >= 0) watch(ep, stop_fd);
    std::unordered_map<int, std::vector<std::uint8_t>> conns;
    std::uint8_t buf[4096];
    epoll_event events[64];
    for (;;) {
        // An interrupted wait returns -1; the loop below then does nothing and the wait starts
        // again.
        const int n = epoll_wait(ep, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == stop_fd) {
                // The listening socket and stop_fd are left open, because the destructor closes
                // them.
                for (auto &conn : conns) close(conn.first);
                close(ep);
                return;
            }
            if (fd == listen_fd) {
                // The listening socket is non-blocking, so a client that has already gone cannot
                // hold up the loop here.
                const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                int on = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                watch(ep, c);
                conns[c];
                continue;
            }
            const ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                // The kernel reuses descriptor numbers, so a later client would otherwise inherit
                // this one's unfinished bytes.
                conns.erase(fd);
                continue;
            }
            std::vector<std::uint8_t> &in = conns[fd];
            in.insert(in.end(), buf, buf + got);
            serve_frames(fd, in, count, observer, values);
        }
    }
}

}  // namespace

modbus_slave::modbus_slave(slave_options options) {
    void *mem = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        std::perror("bench slave");
        std::exit(1);
    }
    count_ = new (mem) std::atomic<std::uint64_t>(0);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one and getsockname reads back which.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("bench slave");
        std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    if (options.own_process) {
        pid_ = fork();
        if (pid_ == 0) {
            // Ends with the benchmark, whatever happens to it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            serve(listen_fd_, -1, *count_, nullptr, options.noise);
            _exit(0);
        }
        // Only the child keeps the listening socket, so the port is released when the child ends.
        close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The options are copied into the lambda, since the parameter is gone once the constructor
    // returns.
    thread_ = std::thread([this, observer = options.observer, noise = options.noise] {
        serve(listen_fd_, stop_fd_, *count_, observer, noise);
    });
    if (options.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(options.cpu, &set);
        pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
    }
}

// A child has no stop descriptor, so it is killed and then reaped. A thread is woken through
// stop_fd_ and must be joined before the descriptors are closed and the counter unmapped, because
// its loop uses them until it returns.
modbus_slave::~modbus_slave() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    const std::uint64_t one = 1;
    if (stop_fd_ >= 0 && write(stop_fd_, &one, sizeof one) < 0) std::perror("bench slave stop");
    if (thread_.joinable()) thread_.join();
    for (int fd : {stop_fd_, listen_fd_})
        if (fd >= 0) close(fd);
    munmap(count_, sizeof(std::atomic<std::uint64_t>));
}

}  // namespace bench
