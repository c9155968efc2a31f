// Modbus TCP framing: the MBAP header, the process-wide transaction identifier
// counter, and the socket operations.
#pragma once

#include <cstdint>

#include "modbus/modbus.h"

// Backend data of a TCP context (ctx->backend_data). The engine reads host and
// service for its connection log line; nothing writes them after creation.
struct modbus_tcp_data {
    char host[1025];   // NUL-terminated, at most 1024 characters
    char service[32];  // NUL-terminated port text, at most 31 characters
    // Receive state, kept by the TCP backend alone (see modbus_tcp.cpp).
    // Bytes received and not yet handed to the core:
    std::uint8_t ahead[260];
    std::uint16_t ahead_start;
    std::uint16_t ahead_end;
    bool peer_closed;   // a wait met the end of the stream
    int pending_error;  // a wait met this error; the next receive reports it
    bool timeout_held;  // the socket's receive timeout is timeout_value
    timeval timeout_value;
};

// The TCP table: kind TCP, header 7, checksum 0, maximum frame 260. The
// transaction identifier counter it uses is shared by every TCP context of the
// process and grows by one per built request (65535 wraps to 0).
extern const modbus_backend modbus_tcp_backend;
