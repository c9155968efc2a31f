// Scripted fake Modbus peers for the library's tests: a TCP listener on
// 127.0.0.1 or the master side of a pseudo-terminal, running a short script
// (read n bytes, write bytes, pause, close) on its own thread. Used for the
// faults a real slave will not produce: wrong identifiers, corrupt checksums,
// slow bytes, vanishing peers. The script thread is joined by wait() or the
// destructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace peer {

using Bytes = std::vector<std::uint8_t>;

struct Step {
    enum Kind { read, write, pause, close } kind;
    std::size_t count = 0;  // read: bytes expected
    Bytes bytes;            // write: bytes sent in one call
    int ms = 0;             // pause
};

inline Step Read(std::size_t n) {
    return {Step::read, n, {}, 0};
}
inline Step Write(Bytes b) {
    return {Step::write, 0, std::move(b), 0};
}
inline Step Write(const std::string &s) {
    return {Step::write, 0, Bytes(s.begin(), s.end()), 0};
}
inline Step Pause(int ms) {
    return {Step::pause, 0, {}, ms};
}
inline Step Close() {
    return {Step::close, 0, {}, 0};
}

Bytes hex(const std::string &text);       // "01 03 0A" -> bytes
std::string to_hex(const Bytes &bytes);   // bytes -> "01 03 0A"
std::string to_text(const Bytes &bytes);  // bytes as characters

// Base: runs the script on the descriptor obtained by open_fd().
class Peer {
  public:
    virtual ~Peer();
    void run(std::vector<Step> script);
    // Joins the script; false when a read step did not get its bytes in time.
    bool wait();
    // Every read step's bytes, in order.
    std::vector<Bytes> received;

  protected:
    virtual int open_fd() = 0;  // on the script thread
    virtual void close_fd(int fd) = 0;

  private:
    void body(std::vector<Step> script);
    std::thread thread_;
    bool ok_ = true;

  protected:
    int kept_fd_ = -1;
};

// Accepts one connection on 127.0.0.1:port() and runs the script on it.
class TcpPeer : public Peer {
  public:
    explicit TcpPeer(int backlog = 1);
    ~TcpPeer() override;
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    int listen_fd() const { return listen_fd_; }

  protected:
    int open_fd() override;
    void close_fd(int fd) override;

  private:
    int listen_fd_ = -1;
    int port_ = 0;
};

// A pseudo-terminal pair: the library opens slave_path(), the script runs on
// the master side.
class PtyPeer : public Peer {
  public:
    PtyPeer();
    ~PtyPeer() override;
    const std::string &slave_path() const { return slave_path_; }
    int master_fd() const { return master_fd_; }

  protected:
    int open_fd() override { return master_fd_; }
    void close_fd(int) override {}

  private:
    int master_fd_ = -1;
    int hold_fd_ = -1;  // a slave descriptor of our own: the master never sees a hang-up
    std::string slave_path_;
};

// Collects what a piece of code writes to standard output and standard error.
class StreamCapture {
  public:
    StreamCapture();
    ~StreamCapture();
    void stop();
    std::string out() const { return out_; }
    std::string err() const { return err_; }

  private:
    int saved_out_ = -1, saved_err_ = -1;
    std::FILE *file_out_ = nullptr, *file_err_ = nullptr;
    std::string out_, err_;
    bool active_ = false;
};

// Milliseconds elapsed since start.
inline long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

}  // namespace peer
