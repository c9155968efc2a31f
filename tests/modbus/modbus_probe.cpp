// A small command-line master for the interoperability tests: connects one
// context, runs the listed operations in order and prints one line each.
//
//   modbus_probe [--timeout-ms N] [--trace] tcp HOST PORT UNIT OP...
//   modbus_probe [--timeout-ms N] [--trace] rtu|ascii DEVICE BAUD PARITY DATA STOP UNIT OP...
//
// OP is rc|rdi|rhr|rir:ADDRESS:QUANTITY, wc|wr:ADDRESS:VALUE, or
// wcs|wrs:ADDRESS:V,V,... Output per op: "OK <result> [values...]" or
// "ERR <errno> <text>" (errno shown relative to the library base when it is
// one of the library's numbers, as "base+N"). Exit status 0 after all ops, 1
// when the connection cannot be set up, 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modbus/modbus.h"

namespace {

// Lets unique_ptr release the context on each return path of main. It frees only; closing the
// connection is a separate step at the end of main.
struct CtxFree {
    void operator()(modbus_ctx *ctx) const { modbus_ctx_free(ctx); }
};

// Returns the exit status 2, so that callers can write "return usage()". The text goes to standard
// error and leaves standard output to the result lines.
int usage() {
    std::fprintf(stderr,
                 "usage: modbus_probe [--timeout-ms N] [--trace] tcp HOST PORT UNIT OP...\n"
                 "       modbus_probe [...] rtu|ascii DEVICE BAUD PARITY DATA STOP UNIT OP...\n");
    return 2;
}

// Base 0 accepts hexadecimal and octal: "0x10,010,5" gives 16, 8, 5. A piece that is not a number
// counts as 0, and empty text gives an empty list.
std::vector<long> numbers(const std::string &text) {
    std::vector<long> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::strtol(item.c_str(), nullptr, 0));
    return out;
}

void print_error() {
    // Copied before anything is printed, since printf may itself change errno.
    int e = errno;
    if (e > MB_ERROR_BASE && e <= MB_ERROR_BASE + 16)
        std::printf("ERR base+%d %s\n", e - MB_ERROR_BASE, modbus_error_text(e));
    else
        std::printf("ERR %d %s\n", e, modbus_error_text(e));
}

// The cast to long makes 8-bit values print as numbers, not characters. count must not exceed
// values.size(); writes pass an empty list and 0.
template <typename T>
void print_ok(int rc, const std::vector<T> &values, int count) {
    std::printf("OK %d", rc);
    for (int i = 0; i < count; ++i) std::printf(" %ld", static_cast<long>(values[i]));
    std::printf("\n");
}

// Runs one "kind:address:argument" operation.
bool run_op(modbus_ctx *ctx, const std::string &op) {
    // For "rhr:100:2" the colons are at 3 and 7, giving kind "rhr", address 100 and argument "2".
    // Without any colon, first + 1 wraps to 0 and the second search fails as well.
    auto first = op.find(':');
    auto second = op.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    std::string kind = op.substr(0, first);
    int address = std::atoi(op.substr(first + 1, second - first - 1).c_str());
    std::string arg = op.substr(second + 1);
    // This is the quantity for reads and the value for single writes. The list writes parse arg
    // again and ignore n.
    int n = std::atoi(arg.c_str());
    int rc;
    if (kind == "rc" || kind == "rdi") {
        // The buffer has at least one element even for a quantity of 0 or less, while n itself
        // reaches the library unchanged.
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(n > 0 ? n : 1));
        rc = kind == "rc" ? modbus_read_coils(ctx, address, n, bits.data())
                          : modbus_read_discrete_inputs(ctx, address, n, bits.data());
        // A failed request prints its ERR line, but run_op still returns true, so the operations
        // after it are run. False is kept for malformed ones.
        if (rc == -1)
            print_error();
        else
            print_ok(rc, bits, rc);
    } else if (kind == "rhr" || kind == "rir") {
        std::vector<std::uint16_t> regs(static_cast<std::size_t>(n > 0 ? n : 1));
        rc = kind == "rhr" ? modbus_read_holding_registers(ctx, address, n, regs.data())
                           : modbus_read_input_registers(ctx, address, n, regs.data());
        if (rc == -1)
            print_error();
        else
            print_ok(rc, regs, rc);
    } else if (kind == "wc" || kind == "wr") {
        // The register value keeps its low 16 bits: -1 is sent as 65535.
        rc = kind == "wc" ? modbus_write_coil(ctx, address, n)
                          : modbus_write_register(ctx, address, static_cast<std::uint16_t>(n));
        if (rc == -1)
            print_error();
        else
            print_ok(rc, std::vector<int>{}, 0);
    } else if (kind == "wcs" || kind == "wrs") {
        std::vector<long> values = numbers(arg);
        int count = static_cast<int>(values.size());
        if (kind == "wcs") {
            std::vector<std::uint8_t> bits(values.begin(), values.end());
            rc = modbus_write_coils(ctx, address, count, bits.data());
        } else {
            std::vector<std::uint16_t> regs;
            for (long v : values) regs.push_back(static_cast<std::uint16_t>(v));
            rc = modbus_write_registers(ctx, address, count, regs.data());
        }
        if (rc == -1)
            print_error();
        else
            print_ok(rc, std::vector<int>{}, 0);
    } else {
        return false;
    }
    // Flushing after each operation lets a reader on a pipe see the result at once, not only at
    // exit.
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int i = 1;
    long timeout_ms = 500;
    bool trace = false;
    // Options count only before the framing word. "--timeout-ms" as the last argument has no value
    // and ends in the usage text.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc) {
            timeout_ms = std::atol(argv[++i]);
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    std::string framing = argv[i++];
    std::unique_ptr<modbus_ctx, CtxFree> ctx;
    // Three arguments are HOST, PORT and UNIT; the serial forms need six. These checks keep the
    // argv reads below in range. Operations may be missing, and then the probe only connects.
    if (framing == "tcp" && argc - i >= 3) {
        ctx.reset(modbus_ctx_new_tcp(argv[i], argv[i + 1]));
        i += 2;
    } else if ((framing == "rtu" || framing == "ascii") && argc - i >= 6) {
        auto make = framing == "rtu" ? modbus_ctx_new_rtu : modbus_ctx_new_ascii;
        ctx.reset(make(argv[i], std::atoi(argv[i + 1]), argv[i + 2][0], std::atoi(argv[i + 3]),
                       std::atoi(argv[i + 4])));
        i += 5;
    } else {
        return usage();
    }
    if (!ctx) return 1;
    ctx->debug = trace ? 1 : 0;
    modbus_ctx_set_slave(ctx.get(), std::atoi(argv[i++]));
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    modbus_ctx_set_response_timeout(ctx.get(), timeout_ms / 1000, (timeout_ms % 1000) * 1000);
    if (modbus_ctx_connect(ctx.get()) != 0) {
        std::printf("CONNECT_FAILED %s\n", std::strerror(errno));
        return 1;
    }
    // Unlike a fresh TCP connection, a serial line may still hold bytes from before this run.
    if (framing != "tcp") modbus_ctx_flush(ctx.get());
    int status = 0;
    for (; i < argc; ++i) {
        // A malformed operation stops the run with status 2, but those before it have already been
        // carried out and printed.
        if (!run_op(ctx.get(), argv[i])) {
            status = usage();
            break;
        }
    }
    // The order matters: close needs the descriptor, which is then set to -1 before unique_ptr
    // frees the context.
    modbus_ctx_close(ctx.get());
    modbus_ctx_set_socket(ctx.get(), -1);
    return status;
}
