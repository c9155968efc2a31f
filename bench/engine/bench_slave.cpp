/*
 * Forks a child process that answers Modbus TCP requests on loopback while the parent reads a
 * running count. The constructor maps the counter, listens and learns the port before it forks, so
 * the child inherits both counter and socket. The child stays in serve(), which buffers bytes per
 * connection and hands complete frames to answer(). The destructor kills and reaps the child, then
 * unmaps the counter.
 */
#include "bench_slave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

struct connection {
    // Bytes not yet answered; a frame split over several reads waits here for its rest.
    std::vector<std::uint8_t> in;
};

void put16(std::uint8_t *p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Answers one request frame (MBAP + PDU); returns the reply's length.
std::size_t answer(const std::uint8_t *req, std::uint8_t *rsp) {
    // Echoes identifier, protocol and unit; the copied length is still the request's and is
    // overwritten at the end.
    std::memcpy(rsp, req, 7);
    const std::uint8_t fc = req[7];
    const unsigned address = (req[8] << 8) | req[9];
    const unsigned quantity = (req[10] << 8) | req[11];
    rsp[7] = fc;
    std::size_t pdu;
    if (fc == 3 || fc == 4) {
        rsp[8] = static_cast<std::uint8_t>(2 * quantity);
        for (unsigned i = 0; i < quantity; ++i) put16(rsp + 9 + 2 * i, address + i);
        pdu = 2 + 2 * quantity;
    } else if (fc == 1 || fc == 2) {
        const unsigned bytes = (quantity + 7) / 8;
        rsp[8] = static_cast<std::uint8_t>(bytes);
        // The caller reuses rsp, so old bits must go before the loop ORs new ones in. Coils fill
        // each byte from the lowest bit: address 0, quantity 10 gives 0xAA, 0x02.
        std::memset(rsp + 9, 0, bytes);
        for (unsigned i = 0; i < quantity; ++i)
            if ((address + i) % 2) rsp[9 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        pdu = 2 + bytes;
    } else {
        // An exception reply is the function code with its high bit set, then code 1, illegal
        // function.
        rsp[7] = static_cast<std::uint8_t>(fc | 0x80);
        rsp[8] = 1;
        pdu = 2;
    }
    // The length field also counts the unit byte, hence + 1: ten registers give pdu 22, field 23
    // and 29 bytes in all.
    put16(rsp + 4, static_cast<unsigned>(pdu + 1));
    return 7 + pdu;
}

void serve(int listen_fd, std::atomic<std::uint64_t> *count) {
    const int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
    std::unordered_map<int, connection> conns;
    std::uint8_t buf[4096];
    std::uint8_t rsp[300];
    for (;;) {
        epoll_event events[64];
        const int n = epoll_wait(ep, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listen_fd) {
                const int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                int on = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                epoll_event cev{};
                cev.events = EPOLLIN;
                cev.data.fd = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                conns[c];
                continue;
            }
            // One recv per event is enough, as level-triggered epoll reports the socket again
            // while data remains.
            const ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                // The kernel reuses descriptor numbers, so a stale entry would put old bytes
                // before a new connection's first frame.
                conns.erase(fd);
                continue;
            }
            std::vector<std::uint8_t> &in = conns[fd].in;
            in.insert(in.end(), buf, buf + got);
            std::size_t used = 0;
            while (in.size() - used >= 8) {
                // The length field counts what follows its own two bytes, and six bytes end there:
                // a field of 6 means a 12-byte frame.
                const std::size_t len = 6 + ((in[used + 4] << 8) | in[used + 5]);
                if (in.size() - used < len) break;
                const std::size_t r = answer(in.data() + used, rsp);
                count->fetch_add(1, std::memory_order_relaxed);
                if (send(fd, rsp, r, MSG_NOSIGNAL) < 0) break;
                used += len;
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
        }
    }
}

}  // namespace

namespace bench {

counting_slave::counting_slave() {
    // MAP_SHARED makes the child's increments visible to the parent; private memory would be
    // copied on write after the fork.
    void *mem = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) std::exit(1);
    shared_ = new (mem) std::atomic<std::uint64_t>(0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the kernel picks a free one and getsockname() reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0)
        std::exit(1);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    pid_ = fork();
    if (pid_ == 0) {
        // Ends with the benchmark, whatever happens to it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        serve(fd, shared_);
        _exit(0);
    }
    close(fd);
}

counting_slave::~counting_slave() {
    // After a failed fork pid_ is -1, which kill() would take as every process it may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    munmap(shared_, sizeof(std::atomic<std::uint64_t>));
}

}  // namespace bench
