// The end of the broker connection at the stop, without a reset.
//
// libmosquitto closes its socket as soon as it has written the DISCONNECT
// packet. When the broker is still sending (a flood of write requests, the
// messages of a busy subscription), received bytes wait unread, and closing
// a TCP socket with unread data makes the kernel send a reset instead of
// ending the stream: the broker then drops what it had not read yet, the
// DISCONNECT with it, and logs a connection that was lost (its "closed its
// connection"), publishing the client's will. So the stop keeps a duplicate
// of the socket open across the library's close: the connection stays up
// until the DISCONNECT has been sent, our side is then ended (FIN after the
// DISCONNECT), and what the broker still sends is read and thrown away until
// it closes its side, which it does on the DISCONNECT, or a bound passes.
//
// Main thread, in mqtt_close.
#pragma once

#include <chrono>

namespace dravink {

class connection_linger {
  public:
    // Duplicates sock (the client's socket; negative: nothing to keep).
    explicit connection_linger(int sock) noexcept;
    ~connection_linger();
    connection_linger(const connection_linger &) = delete;
    connection_linger &operator=(const connection_linger &) = delete;

    // Once the library has written the DISCONNECT and closed its own
    // descriptor: ends the sending side, reads until the broker closes or
    // budget passes, and closes. Returns true when the broker closed its side
    // in time.
    bool finish(std::chrono::milliseconds budget) noexcept;

  private:
    int fd_;
};

}  // namespace dravink
