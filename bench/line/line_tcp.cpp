/*
 * Plays a Modbus TCP server on the loopback address over non-blocking sockets driven by one event
 * loop. Received bytes gather in their connection's buffer, from which complete frames are cut;
 * the unit table works out each answer at once, and the answer is queued with the time it is due.
 * The timer sends what has fallen due, and the loop is then armed for the earliest answer still
 * queued. The queues rely on due times that never decrease within a connection, since only the
 * front of each is looked at.
 */
#include "bench/line/line_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "modbus/modbus_frame.h"

namespace bench::line {

namespace {

constexpr std::size_t mbap = 7;  // transaction, protocol, length, unit
constexpr std::size_t max_frame = mbap + max_pdu;

}  // namespace

tcp_gateway::tcp_gateway(const tcp_options &options, line_units &units, event_loop &loop)
    : options_(options), units_(units), loop_(loop) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(options.port));
    socklen_t len = sizeof addr;
    // getsockname must follow bind: with port 0 the kernel picks the port there, and port_ has to
    // hold the real one.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 16) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("line_slave: listen");
        std::exit(2);
    }
    port_ = ntohs(addr.sin_port);
    loop_.watch(listen_fd_);
    since_ = mono_now();
}

tcp_gateway::~tcp_gateway() {
    for (auto &conn : conns_) close(conn.first);
    close(listen_fd_);
}

void tcp_gateway::accept_one() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    // Without this, Nagle's algorithm could hold a small answer back until the previous one is
    // acknowledged, adding delay to the modelled round trip.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    loop_.watch(fd);
    conns_[fd];
    ++connections_;
}

// Destroys the connection's buffers and unsent answers, so no reference to it may be used
// afterwards. The descriptor is unwatched before it is closed, while the number still belongs to
// this connection.
void tcp_gateway::drop(int fd) {
    loop_.unwatch(fd);
    close(fd);
    conns_.erase(fd);
}

void tcp_gateway::readable(int fd, nanos now) {
    if (fd == listen_fd_) {
        accept_one();
        return;
    }
    const auto it = conns_.find(fd);
    if (it == conns_.end()) return;
    std::uint8_t buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
        drop(fd);
        // The dropped connection may have held the earliest due answer.
        rearm();
        return;
    }
    bytes_in_ += static_cast<std::uint64_t>(n);
    it->second.rx.insert(it->second.rx.end(), buf, buf + n);
    take_frames(it->second, now);
    rearm();
}

void tcp_gateway::take_frames(connection &c, nanos now) {
    std::size_t used = 0;
    while (c.rx.size() - used >= mbap + 1) {
        const std::uint8_t *req = c.rx.data() + used;
        // The length field counts the unit byte and the PDU but not the six bytes up to its own
        // end: a register read with length 6 makes a frame of 12.
        const std::size_t frame = 6 + dravink::get_u16(req + 4);
        if (frame < mbap + 1 || frame > max_frame) {
            // A stream has no other mark to find the next frame by; the connection itself stays
            // open.
            discarded_ += c.rx.size() - used;  // not Modbus TCP: drop it all
            used = c.rx.size();
            break;
        }
        if (c.rx.size() - used < frame) break;
        ++requests_;
        const std::uint8_t unit = req[6];
        const unit_spec *spec = units_.find(unit);
        if (!spec || spec->how == behaviour::silent) {
            units_.unanswered(unit, req[7]);
        } else {
            answer_due a;
            a.bytes.resize(max_frame);
            std::copy(req, req + mbap, a.bytes.begin());
            // The answer is fixed on arrival, so its values and any write date from then, not from
            // when it is sent.
            const std::size_t pdu = units_.answer(unit, {req + mbap, frame - mbap},
                                                  a.bytes.data() + mbap, now, now, wall_now());
            // The copied header keeps the request's transaction and unit; only the length changes.
            // Ten registers give a PDU of 22 bytes and a length of 23.
            dravink::put_u16(a.bytes.data() + 4, static_cast<std::uint16_t>(pdu + 1));
            a.bytes.resize(mbap + pdu);
            const nanos wait = spec->how == behaviour::late ? nanos{spec->late_ms} * 1'000'000
                                                            : options_.round_trip;
            // With a 20 ms round trip, a request at 100 ms behind a late answer due at 500 ms is
            // also due at 500, not 120.
            a.due = std::max(now + wait, c.last_due);
            c.last_due = a.due;
            c.tx.push_back(std::move(a));
        }
        used += frame;
    }
    c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(used));
    // May drop the connection that c refers to, so c must not be touched after this.
    if (options_.round_trip == 0) timer(now);  // nothing to wait for
}

void tcp_gateway::timer(nanos now) {
    std::vector<int> broken;
    for (auto &[fd, c] : conns_) {
        while (!c.tx.empty() && c.tx.front().due <= now) {
            const answer_due &a = c.tx.front();
            max_lateness_ = std::max(max_lateness_, now - a.due);
            if (send(fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(a.bytes.size())) {
                // A partly sent frame would leave the stream out of step, so a short send ends the
                // connection too. Dropping waits until the loop is over, because erasing here
                // would invalidate its iterator.
                broken.push_back(fd);
                break;
            }
            bytes_out_ += a.bytes.size();
            ++answers_;
            c.tx.pop_front();
        }
    }
    for (int fd : broken) drop(fd);
    rearm();
}

void tcp_gateway::rearm() {
    // Zero stands for no answer queued.
    nanos next = 0;
    for (const auto &conn : conns_)
        if (!conn.second.tx.empty()) {
            const nanos due = conn.second.tx.front().due;
            next = next ? std::min(next, due) : due;
        }
    loop_.arm(next);
}

std::string tcp_gateway::stats(nanos now) {
    char buf[512];
    std::snprintf(
        buf, sizeof buf,
        "\"mode\":\"tcp\",\"port\":%d,\"round_trip_us\":%.3f,\"elapsed_s\":%.6f,"
        "\"connections\":%llu,\"requests\":%llu,\"answers\":%llu,\"bytes_in\":%llu,"
        "\"bytes_out\":%llu,\"discarded\":%llu,\"max_lateness_us\":%.1f,",
        port_, static_cast<double>(options_.round_trip) / 1e3,
        static_cast<double>(now - since_) / 1e9, static_cast<unsigned long long>(connections_),
        static_cast<unsigned long long>(requests_), static_cast<unsigned long long>(answers_),
        static_cast<unsigned long long>(bytes_in_), static_cast<unsigned long long>(bytes_out_),
        static_cast<unsigned long long>(discarded_), static_cast<double>(max_lateness_) / 1e3);
    // Both parts are bare JSON members without outer braces; the first ends in a comma so that the
    // second can follow.
    return buf + units_.stats_members();
}

// Open connections and their queued answers survive, so answers sent after a reset may belong to
// requests counted before it.
void tcp_gateway::reset(nanos now) {
    since_ = now;
    requests_ = answers_ = connections_ = bytes_in_ = bytes_out_ = discarded_ = 0;
    max_lateness_ = 0;
    units_.reset();
}

}  // namespace bench::line
