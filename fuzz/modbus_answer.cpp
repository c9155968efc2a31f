/*
 * Plays both ends of one Modbus exchange in a single thread. modbus_transaction decodes the
 * control bytes, then gives the context a copy of the backend's table whose send_frame is
 * send_then_answer. When the library sends, that hook lets the real send run, records the request
 * and puts the answer from line_form into the far end of the socket pair, so it is there before
 * the library reads. check_answered then compares a successful result with the recorded bytes.
 * g_real and g_script carry the state to the hook, and both must be set before a request call is
 * made.
 */
#include "fuzz/modbus_answer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modbus/modbus_core.h"
#include "modbus/modbus_frame.h"
#include "modbus/modbus_serial.h"
#include "modbus/modbus_tcp.h"

namespace dravink::fuzz {
namespace {

using bytes = std::vector<std::uint8_t>;

// Input byte 0 modulo 8 picks the entry: a byte of 12 gives index 4, function 5.
constexpr int kFunctions[] = {1, 2, 3, 4, 5, 6, 15, 16};
// With this bit and the next one clear, the answer keeps the input's own identifier and check
// bytes, so mismatches reach the library too. With them set, the fuzzer need not guess a checksum
// to get further.
constexpr std::uint8_t kFixTid = 1;
constexpr std::uint8_t kFixCheck = 2;
constexpr std::uint8_t kAsciiFromHeld = 4;

// What the current transaction answers with, and what the master sent.
struct script {
    framing kind;
    std::uint8_t flags;
    bytes answer;
    bytes sent;     // the request as the library holds it
    bytes written;  // what went on the line as the answer
    // The far end of the socket pair, opened and closed by modbus_transaction.
    int peer = -1;
};
// Points at a local of modbus_transaction, so it is valid only during that call. The hook's
// signature has no room for it.
script *g_script = nullptr;
const modbus_backend *g_real = nullptr;

[[noreturn]] void broken(const char *rule) {
    std::fprintf(stderr, "modbus fuzz: %s\n", rule);
    std::abort();
}

void append_hex(bytes &line, std::uint8_t b) {
    line.push_back(static_cast<std::uint8_t>(hex_digit(b >> 4)));
    line.push_back(static_cast<std::uint8_t>(hex_digit(b)));
}

// The answer as it goes on the line, mended as the flags ask.
bytes line_form(const script &s) {
    bytes a = s.answer;
    switch (s.kind) {
        case framing::tcp:
            if ((s.flags & kFixTid) && a.size() >= 2 && s.sent.size() >= 2) {
                a[0] = s.sent[0];
                a[1] = s.sent[1];
            }
            // The MBAP length counts what follows its own field, which ends at byte 5: a 12-byte
            // answer gets 6.
            if ((s.flags & kFixCheck) && a.size() >= 6)
                put_u16(a.data() + 4,
                        static_cast<std::uint16_t>(std::min<std::size_t>(a.size() - 6, 0xFFFF)));
            return a;
        case framing::rtu:
            if ((s.flags & kFixCheck) && a.size() >= 3) {
                // The input's last two bytes are overwritten by the CRC of those before them, low
                // byte first as RTU sends it.
                std::uint16_t crc = modbus_crc16({a.data(), a.size() - 2});
                a[a.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
                a[a.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
            }
            return a;
        case framing::ascii:
            // With the bit clear the input is already the text of the line, and the check flag
            // then changes nothing.
            if (!(s.flags & kAsciiFromHeld)) return a;
            {
                // Held form without colon and trailer: unit, PDU; LRC added.
                bytes line{':'};
                for (std::uint8_t b : a) append_hex(line, b);
                if (s.flags & kFixCheck) append_hex(line, modbus_lrc8(a));
                line.push_back('\r');
                line.push_back('\n');
                return line;
            }
    }
    return a;
}

// The backend's own send, then the scripted answer and the end of the stream.
ssize_t send_then_answer(modbus_ctx *ctx, const std::uint8_t *frame, int length) {
    // The real send writes the request into the socket pair, where nobody reads it. Its result is
    // returned unchanged, so the library goes on as after an ordinary send.
    ssize_t rc = g_real->send_frame(ctx, frame, length);
    script &s = *g_script;
    s.sent.assign(frame, frame + length);
    s.written = line_form(s);
    std::size_t done = 0;
    while (done < s.written.size()) {
        ssize_t n = write(s.peer, s.written.data() + done, s.written.size() - done);
        if (n <= 0) broken("the socket pair took less than the answer");
        done += static_cast<std::size_t>(n);
    }
    // After the answer the library meets the end of the stream, so a short answer ends at once
    // instead of waiting for more bytes. The other direction stays open.
    shutdown(s.peer, SHUT_WR);
    return rc;
}

// The answer as the library holds a frame. An ASCII line becomes held bytes
// by the line rules: what comes before the first ':' is noise, then ':', CR
// and LF stand for themselves and any other character is the high digit of
// a byte (check_ascii_line holds a taken answer to the digits it must have).
bytes held_form(framing kind, const bytes &line) {
    if (kind != framing::ascii) return line;
    bytes held;
    std::size_t first = 0;
    while (first < line.size() && line[first] != ':') ++first;
    for (std::size_t i = first; i < line.size(); ++i) {
        const char c = static_cast<char>(line[i]);
        if (c == ':' || c == '\r' || c == '\n') {
            held.push_back(line[i]);
        } else if (i + 1 < line.size()) {
            // Two characters make one byte, so '1' and '0' give 0x10. The second is consumed even
            // if it is ':', CR or LF, and a single character left at the end is dropped.
            const unsigned hi = hex_value(c);
            const unsigned lo = hex_value(static_cast<char>(line[++i]));
            held.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
        }
    }
    return held;
}

// An ASCII answer that was taken was a sound line: whatever came before its
// ':' (none of it a ':'), then two hexadecimal digits for each of the held
// bytes from unit to LRC, then CR LF.
void check_ascii_line(const bytes &line, std::size_t held_bytes) {
    std::size_t at = 0;
    while (at < line.size() && line[at] != ':') ++at;
    if (at == line.size()) broken("an ASCII answer without ':' was taken");
    ++at;
    // held_bytes counts the ':', which has no digits of its own. An echo has 8 held bytes (':',
    // unit, 5 of PDU, LRC), so 14 digits must follow.
    for (std::size_t i = 0; i < 2 * (held_bytes - 1); ++i, ++at)
        if (at >= line.size() || hex_value(static_cast<char>(line[at])) == 255)
            broken("an ASCII answer with a character that is no digit was taken");
    if (at + 2 > line.size() || line[at] != '\r' || line[at + 1] != '\n')
        broken("an ASCII answer without CR LF at its end was taken");
}

// The offset of the function code: after the 7-byte MBAP header with its unit, after the RTU unit,
// or after the ASCII ':' and unit. In all three the unit is the byte just before it.
int header_length(framing kind) {
    return kind == framing::tcp ? 7 : kind == framing::rtu ? 1 : 2;
}

// A call that succeeded: the answer must be the right one, whole and sound.
void check_answered(const script &s, int function, int unit, int quantity, const std::uint8_t *bits,
                    const std::uint16_t *regs, int rc) {
    const bytes h = held_form(s.kind, s.written);
    const int hl = header_length(s.kind);
    const std::size_t pdu_at = static_cast<std::size_t>(hl);
    // Makes the function code and the byte after it readable; longer parts are tested once their
    // length is known.
    if (h.size() < pdu_at + 2) broken("an answer shorter than a header was taken");
    if (h[pdu_at - 1] != unit) broken("an answer from another unit was taken");
    // Also catches an exception answer taken as a success, since that carries the function code
    // plus 0x80: 0x83 for function 3.
    if (h[pdu_at] != function) broken("an answer to another function was taken");
    std::size_t pdu_length = 0;
    if (function <= 4) {
        // Bits are packed eight to a byte and rounded up, registers take two bytes each: 10 coils
        // need 2 bytes, 3 registers need 6.
        const int expected_count = function <= 2 ? (quantity + 7) / 8 : 2 * quantity;
        if (h[pdu_at + 1] != expected_count) broken("a wrong byte count was taken");
        if (rc != quantity) broken("a read gave another count than asked for");
        pdu_length = 2 + static_cast<std::size_t>(expected_count);
        if (h.size() < pdu_at + pdu_length) broken("a short answer was taken");
        const std::uint8_t *data = h.data() + pdu_at + 2;
        for (int i = 0; i < quantity; ++i) {
            // The lowest bit of each byte comes first, so bit 9 is bit 1 of data[1].
            if (bits && bits[i] != ((data[i / 8] >> (i % 8)) & 1))
                broken("a bit differs from the answer");
            if (regs && regs[i] != get_u16(data + 2 * i))
                broken("a register differs from the answer");
        }
    } else {
        // A write's answer echoes its address, and its value (5, 6) or
        // quantity (15, 16).
        pdu_length = 5;
        if (h.size() < pdu_at + pdu_length) broken("a short echo was taken");
        const std::size_t req_at = s.kind == framing::ascii ? 2 : pdu_at;
        if (s.sent.size() < req_at + 5) broken("no request to compare the echo with");
        if (get_u16(h.data() + pdu_at + 1) != get_u16(s.sent.data() + req_at + 1))
            broken("an echo of another address was taken");
        if (get_u16(h.data() + pdu_at + 3) != get_u16(s.sent.data() + req_at + 3))
            broken("an echo of another value or quantity was taken");
    }
    switch (s.kind) {
        case framing::tcp:
            if (h[0] != s.sent[0] || h[1] != s.sent[1])
                broken("another transaction's answer taken");
            if (h[2] != 0 || h[3] != 0) broken("a foreign protocol identifier was taken");
            // The length covers the unit as well as the PDU, so an echo of 5 bytes must say 6.
            if (get_u16(h.data() + 4) != pdu_length + 1) broken("a wrong MBAP length was taken");
            break;
        case framing::rtu:
            // A CRC run over a frame together with its own CRC gives 0. Only the expected frame is
            // covered; bytes after it are not judged.
            if (h.size() < pdu_at + pdu_length + 2 ||
                modbus_crc16({h.data(), pdu_at + pdu_length + 2}) != 0)
                broken("an answer with a bad CRC was taken");
            break;
        case framing::ascii:
            // The sum starts after the ':' and takes in unit, PDU and LRC, which together must
            // give 0. The 3 in the size test stands for LRC, CR and LF.
            if (h.size() < pdu_at + pdu_length + 3 ||
                modbus_lrc8({h.data() + 1, pdu_at + pdu_length}) != 0)
                broken("an answer with a bad LRC was taken");
            check_ascii_line(s.written, pdu_at + pdu_length + 1);
            break;
    }
}

// Sets g_real together with the context, so the table that is copied and the framing of the
// context match. The port named here is not opened by this code: the caller puts its socket in
// place.
modbus_ctx *new_ctx(framing kind) {
    switch (kind) {
        case framing::tcp:
            g_real = &modbus_tcp_backend;
            return modbus_ctx_new_tcp("127.0.0.1", "502");
        case framing::rtu:
            g_real = &modbus_rtu_backend;
            return modbus_ctx_new_rtu("/dev/ttyS0", 115200, 'N', 8, 1);
        case framing::ascii:
            g_real = &modbus_ascii_backend;
            return modbus_ctx_new_ascii("/dev/ttyS0", 115200, 'N', 8, 1);
    }
    return nullptr;
}

}  // namespace

void modbus_transaction(framing kind, const std::uint8_t *data, std::size_t size) {
    // Seven control bytes are needed; an input of exactly seven gives an empty answer.
    if (size < 7) return;
    const int function = kFunctions[data[0] % 8];
    const int unit = data[1];
    const int address = get_u16(data + 2);
    const int raw_quantity = get_u16(data + 4);
    int quantity = raw_quantity;
    switch (function) {
        case 1:
        case 2:
            // Gives 0 up to the maximum plus 1, so both an empty request and one just over the
            // limit are tried. The buffers below have room for that largest quantity.
            quantity = raw_quantity % (MODBUS_MAX_READ_BITS + 2);
            break;
        case 3:
        case 4:
            quantity = raw_quantity % (MODBUS_MAX_READ_REGISTERS + 2);
            break;
        case 15:
            quantity = raw_quantity % (MODBUS_MAX_WRITE_BITS + 2);
            break;
        case 16:
            quantity = raw_quantity % (MODBUS_MAX_WRITE_REGISTERS + 2);
            break;
        default:
            break;
    }
    script s{kind, data[6], bytes(data + 7, data + size), {}, {}, -1};

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) broken("no socket pair");
    s.peer = fds[1];
    // A serial port is opened without blocking; a TCP socket waits with its
    // receive time-out.
    if (kind != framing::tcp) fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    modbus_ctx *ctx = new_ctx(kind);
    if (!ctx) broken("no context");
    // Only send_frame differs in the copy, so receiving and checking stay the backend's own. The
    // copy is a local, so the context must be freed before this function returns.
    modbus_backend scripted = *g_real;
    scripted.send_frame = send_then_answer;
    ctx->backend = &scripted;
    modbus_ctx_set_socket(ctx, fds[0]);
    modbus_ctx_set_response_timeout(ctx, 0, 200000);
    // Any unit byte from 0 to 255 has to be accepted here, or the run aborts.
    if (modbus_ctx_set_slave(ctx, unit) != 0) broken("unit refused");
    g_script = &s;

    // The marks show which elements a call touched. 0xA5 is neither 0 nor 1, so it cannot pass for
    // a bit that was read.
    constexpr std::uint8_t kBitMark = 0xA5;
    constexpr std::uint16_t kRegMark = 0xA5A5;
    std::uint8_t bits[MODBUS_MAX_READ_BITS + 2];
    std::uint16_t regs[MODBUS_MAX_READ_REGISTERS + 2];
    std::fill(std::begin(bits), std::end(bits), kBitMark);
    std::fill(std::begin(regs), std::end(regs), kRegMark);
    std::uint8_t src_bits[MODBUS_MAX_WRITE_BITS + 2];
    std::uint16_t src_regs[MODBUS_MAX_WRITE_REGISTERS + 2];
    // The pattern repeats every 3 bits, which does not divide 8, so neighbouring packed bytes
    // differ.
    for (int i = 0; i < MODBUS_MAX_WRITE_BITS + 2; ++i)
        src_bits[i] = static_cast<std::uint8_t>(i % 3 == 0);
    for (int i = 0; i < MODBUS_MAX_WRITE_REGISTERS + 2; ++i)
        src_regs[i] = static_cast<std::uint16_t>(0x1234 + i);

    int rc = -1;
    const std::uint8_t *got_bits = nullptr;
    const std::uint16_t *got_regs = nullptr;
    switch (function) {
        case 1:
            rc = modbus_read_coils(ctx, address, quantity, bits);
            got_bits = bits;
            break;
        case 2:
            rc = modbus_read_discrete_inputs(ctx, address, quantity, bits);
            got_bits = bits;
            break;
        case 3:
            rc = modbus_read_holding_registers(ctx, address, quantity, regs);
            got_regs = regs;
            break;
        case 4:
            rc = modbus_read_input_registers(ctx, address, quantity, regs);
            got_regs = regs;
            break;
        case 5:
            rc = modbus_write_coil(ctx, address, raw_quantity & 1);
            break;
        case 6:
            rc = modbus_write_register(ctx, address, static_cast<std::uint16_t>(raw_quantity));
            break;
        case 15:
            rc = modbus_write_coils(ctx, address, quantity, src_bits);
            break;
        case 16:
            rc = modbus_write_registers(ctx, address, quantity, src_regs);
            break;
    }

    // Any result but -1 counts as success, so a refused quantity must come back as -1 and leave
    // the marks alone.
    if (rc != -1) {
        check_answered(s, function, unit, quantity, got_bits, got_regs, rc);
    } else {
        if (got_bits && std::any_of(std::begin(bits), std::end(bits),
                                    [](std::uint8_t b) { return b != kBitMark; }))
            broken("a failed read wrote bits");
        if (got_regs && std::any_of(std::begin(regs), std::end(regs),
                                    [](std::uint16_t r) { return r != kRegMark; }))
            broken("a failed read wrote registers");
    }
    // Nothing beyond the quantity asked for is ever written.
    if (got_bits && std::any_of(bits + std::max(quantity, 0), std::end(bits),
                                [](std::uint8_t b) { return b != kBitMark; }))
        broken("a read wrote beyond its quantity");
    // Quantity is at most the maximum plus 1, so at least one marked element is left behind it to
    // check.
    if (got_regs &&
        std::any_of(regs + std::max(std::min(quantity, MODBUS_MAX_READ_REGISTERS + 2), 0),
                    std::end(regs), [](std::uint16_t r) { return r != kRegMark; }))
        broken("a read wrote beyond its quantity");

    // Cleared before s goes out of scope, so no pointer to a dead local remains.
    g_script = nullptr;
    close(fds[0]);
    close(fds[1]);
    // The descriptor is closed already, so the context must not keep a number the system may hand
    // out again.
    ctx->descriptor = -1;
    modbus_ctx_free(ctx);
}

}  // namespace dravink::fuzz
