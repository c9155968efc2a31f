/*
 * Plays a scripted Modbus peer on a separate thread and captures what the code under test prints.
 * run() starts body(), which gets a descriptor from open_fd() and performs the steps in order
 * until one fails, a close step is met or the script ends. Bytes read go into received and
 * failures into ok_, both without a lock, so a test should look at them only after wait() has
 * joined the thread. StreamCapture is independent of the peers and redirects the process's two
 * output descriptors into temporary files.
 */
#include "tests/modbus/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace peer {

namespace {

constexpr int kReadDeadlineMs = 5000;

// The deadline covers all n bytes together, not each read. Asking for at most n - out.size()
// leaves later bytes for the next step. On failure, out keeps what did arrive.
bool read_exact(int fd, Bytes &out, std::size_t n) {
    auto start = std::chrono::steady_clock::now();
    while (out.size() < n) {
        long left = kReadDeadlineMs - elapsed_ms(start);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buf[1024];
        std::size_t want = std::min(sizeof buf, n - out.size());
        ssize_t rc = ::read(fd, buf, want);
        if (rc <= 0) return false;
        out.insert(out.end(), buf, buf + rc);
    }
    return true;
}

bool write_all(int fd, const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the data, so the loop goes on from the first byte not yet
        // sent.
        ssize_t rc = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (rc <= 0) return false;
        done += static_cast<std::size_t>(rc);
    }
    return true;
}

std::string slurp(std::FILE *f) {
    std::string text;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

}  // namespace

Bytes hex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes &bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

std::string to_text(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Peer::~Peer() {
    if (thread_.joinable()) thread_.join();
}

// Call wait() before a second run(): assigning to a std::thread that is still joinable terminates
// the program.
void Peer::run(std::vector<Step> script) {
    thread_ = std::thread([this, s = std::move(script)]() mutable { body(std::move(s)); });
}

bool Peer::wait() {
    if (thread_.joinable()) thread_.join();
    return ok_;
}

void Peer::body(std::vector<Step> script) {
    int fd = open_fd();
    if (fd < 0) {
        ok_ = false;
        return;
    }
    for (const Step &step : script) {
        switch (step.kind) {
            case Step::read: {
                Bytes got;
                if (!read_exact(fd, got, step.count)) ok_ = false;
                // Stored even when the read fell short, so entry i belongs to the i-th read step
                // and shows the partial bytes.
                received.push_back(std::move(got));
                break;
            }
            case Step::write:
                if (!write_all(fd, step.bytes)) ok_ = false;
                break;
            case Step::pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case Step::close:
                // kept_fd_ stays -1 on this path, so the destructor does not close the descriptor
                // a second time. Any steps after a close are not run.
                close_fd(fd);
                return;
        }
        if (!ok_) break;
    }
    // A connection left open stays open until the peer object goes away.
    kept_fd_ = fd;
}

TcpPeer::TcpPeer(int backlog) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reports below.
    addr.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(listen_fd_, backlog);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

TcpPeer::~TcpPeer() {
    // The script thread calls this class's virtual functions and uses its listener, so it must be
    // joined before the derived part is destroyed; ~Peer would be too late.
    wait();
    if (kept_fd_ >= 0) ::close(kept_fd_);
    ::close(listen_fd_);
}

int TcpPeer::open_fd() {
    // The time limit keeps a client that never connects from blocking wait() forever.
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kReadDeadlineMs) <= 0) return -1;
    return accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void TcpPeer::close_fd(int fd) {
    ::close(fd);
}

PtyPeer::PtyPeer() {
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Access must be granted and the slave unlocked before it can be opened by name.
    grantpt(master_fd_);
    unlockpt(master_fd_);
    char name[64] = {};
    ptsname_r(master_fd_, name, sizeof name);
    slave_path_ = name;
    hold_fd_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyPeer::~PtyPeer() {
    wait();
    ::close(hold_fd_);
    ::close(master_fd_);
}

StreamCapture::StreamCapture() {
    // Text buffered earlier is flushed to the real streams first, or it would end up in the
    // capture.
    std::fflush(stdout);
    std::fflush(stderr);
    file_out_ = std::tmpfile();
    file_err_ = std::tmpfile();
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    dup2(fileno(file_out_), STDOUT_FILENO);
    dup2(fileno(file_err_), STDERR_FILENO);
    active_ = true;
}

// Flushing comes before the descriptors are restored, so that buffered text still lands in the
// files. out() and err() are empty until this has run; a second call does nothing.
void StreamCapture::stop() {
    if (!active_) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    out_ = slurp(file_out_);
    err_ = slurp(file_err_);
    std::fclose(file_out_);
    std::fclose(file_err_);
    active_ = false;
}

StreamCapture::~StreamCapture() {
    stop();
}

}  // namespace peer
