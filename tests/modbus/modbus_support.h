// Helpers shared by the library's test files.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "modbus/modbus.h"
#include "modbus/modbus_frame.h"
#include "modbus/modbus_tcp.h"
#include "peer.h"

struct CtxFree {
    void operator()(modbus_ctx *ctx) const { modbus_ctx_free(ctx); }
};
using CtxPtr = std::unique_ptr<modbus_ctx, CtxFree>;

// Closes a connected context at scope exit, as the engine does.
struct CtxConnection {
    explicit CtxConnection(modbus_ctx *c) : ctx(c) {}
    ~CtxConnection() {
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx);
            modbus_ctx_set_socket(ctx, -1);
        }
    }
    modbus_ctx *ctx;
};

// The TCP identifier counter is one for the whole process; building requests
// on a scratch context moves it so that the next request carries want.
inline void next_tid_will_be(std::uint16_t want) {
    CtxPtr scratch(modbus_ctx_new_tcp("127.0.0.1", "1"));
    std::uint8_t req[16];
    do {
        modbus_tcp_backend.build_request_basis(scratch.get(), 3, 0, 1, req);
    } while (dravink::get_u16(req) != static_cast<std::uint16_t>(want - 1));
}

// MBAP header for a PDU (unit onwards).
inline peer::Bytes mbap(std::uint16_t tid, const peer::Bytes &unit_pdu) {
    peer::Bytes out(6 + unit_pdu.size());
    dravink::put_u16(out.data(), tid);
    dravink::put_u16(out.data() + 4, static_cast<std::uint16_t>(unit_pdu.size()));
    std::copy(unit_pdu.begin(), unit_pdu.end(), out.begin() + 6);
    return out;
}

// An RTU frame with its CRC appended, low byte first.
inline peer::Bytes with_crc(peer::Bytes frame) {
    std::uint16_t crc = dravink::modbus_crc16(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

// An ASCII line: ":" + digits of the bytes and their LRC + CR LF.
inline std::string line_of(const std::string &hex_bytes, bool lower = false) {
    peer::Bytes bytes = peer::hex(hex_bytes);
    bytes.push_back(dravink::modbus_lrc8(bytes));
    std::string line = ":";
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, lower ? "%02x" : "%02X", b);
        line += buf;
    }
    return line + "\r\n";
}

// A case's description as a test name: anything but letters and digits
// becomes '_'.
inline std::string test_name(std::string text) {
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}
