// A Modbus slave that behaves like a real line, for the line benchmark
// (line_bench.py): RTU on a pty at a serial line's pace, or Modbus TCP behind
// a round trip, with units that answer, stay silent or answer late.
//
//   line_slave --rtu [--device TTY] [--baud 9600] [--format 8N1]
//              [--turnaround-ms 2] [--unit ID[:normal|:silent|:late:MS]]... [--fifo PRIO]
//   line_slave --tcp [--port 0] [--round-trip-ms 0] [--unit ...]... [--fifo PRIO]
//   line_slave --cost [--baud ...] [--format ...] [--turnaround-ms ...] --read FC:QTY...
//
// Serving, it prints "READY <pty path>" or "READY <port>", then answers
// "stats" on standard input (or SIGUSR1) with its counts as one JSON line,
// "reset" with "RESET" after zeroing them, and ends on "quit" or at the end
// of its input. --fifo runs it under the real-time policy SCHED_FIFO at that
// priority (root), so that a loaded machine does not make it late: it sleeps
// between its bytes and takes a few per mille of a processor. --cost prints, for every --read, the
// line time of one such transaction as the RTU model charges it, as one JSON line.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/line/line_loop.h"
#include "bench/line/line_rtu.h"
#include "bench/line/line_tcp.h"
#include "bench/line/line_timing.h"
#include "bench/line/line_units.h"

namespace {

using namespace bench::line;

[[noreturn]] void usage(const char *why) {
    std::fprintf(stderr,
                 "line_slave: %s\n"
                 "usage: line_slave --rtu [--device TTY] [--baud N] [--format 8N1] "
                 "[--turnaround-ms MS] [--unit ID[:normal|:silent|:late:MS]]... [--fifo PRIO]\n"
                 "       line_slave --tcp [--port N] [--round-trip-ms MS] [--unit ...]... "
                 "[--fifo PRIO]\n"
                 "       line_slave --cost [--baud N] [--format 8N1] [--turnaround-ms MS] "
                 "--read FC:QTY...\n",
                 why);
    std::exit(2);
}

nanos millis_ns(const char *text) {
    char *end = nullptr;
    const double ms = std::strtod(text, &end);
    if (!end || *end || ms < 0 || ms > 3.6e6) usage("a time must be 0 to 3600000 ms");
    return static_cast<nanos>(ms * 1e6 + 0.5);
}

int number(const char *text, int low, int high) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < low || v > high) usage("a number is out of range");
    return static_cast<int>(v);
}

// One line per read: what a transaction of that code and quantity costs on
// the line, as the daemon's line model reckons it.
int print_costs(const char_format &f, nanos turnaround, const std::vector<std::string> &reads) {
    for (const std::string &read : reads) {
        int function = 0, quantity = 0;
        if (std::sscanf(read.c_str(), "%d:%d", &function, &quantity) != 2) usage("--read FC:QTY");
        const int request = request_pdu_bytes(function, quantity);
        const int answer = answer_pdu_bytes(function, quantity);
        if (request < 0 || answer < 0) usage("--read takes function codes 1 to 6, 15 and 16");
        dravink::line_costs costs;
        costs.turnaround_us = static_cast<double>(turnaround) / 1e3;
        std::printf(
            "{\"fc\":%d,\"quantity\":%d,\"request_chars\":%d,\"answer_chars\":%d,"
            "\"bits_per_char\":%d,\"char_us\":%.3f,\"silence_us\":%.3f,\"turnaround_us\":%.3f,"
            "\"transaction_us\":%.3f}\n",
            function, quantity, request + rtu_frame_extra, answer + rtu_frame_extra,
            dravink::character_bits(f), dravink::character_us(f), dravink::frame_silence_us(f),
            costs.turnaround_us,
            dravink::transaction_us(dravink::line_framing::rtu, f, request, answer, costs));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    enum { none, rtu, tcp, cost } mode = none;
    rtu_options rtu_opt;
    tcp_options tcp_opt;
    std::vector<unit_spec> units;
    std::vector<std::string> reads;
    int fifo = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--rtu") {
            mode = rtu;
        } else if (arg == "--tcp") {
            mode = tcp;
        } else if (arg == "--cost") {
            mode = cost;
        } else if (!has_value) {
            usage("an option without its value");
        } else if (arg == "--device") {
            rtu_opt.device = argv[++i];
        } else if (arg == "--baud") {
            rtu_opt.format.baud = number(argv[++i], 50, 4000000);
        } else if (arg == "--format") {
            if (!parse_format(argv[++i], rtu_opt.format)) usage("--format is like 8N1 or 7E2");
        } else if (arg == "--turnaround-ms") {
            rtu_opt.turnaround = millis_ns(argv[++i]);
        } else if (arg == "--port") {
            tcp_opt.port = number(argv[++i], 0, 65535);
        } else if (arg == "--round-trip-ms") {
            tcp_opt.round_trip = millis_ns(argv[++i]);
        } else if (arg == "--unit") {
            unit_spec u;
            if (!parse_unit(argv[++i], u))
                usage("--unit is ID, ID:normal, ID:silent or ID:late:MS");
            units.push_back(u);
        } else if (arg == "--fifo") {
            fifo = number(argv[++i], 1, 99);
        } else if (arg == "--read") {
            reads.emplace_back(argv[++i]);
        } else {
            usage("an unknown option");
        }
    }
    if (mode == none) usage("say --rtu, --tcp or --cost");
    if (mode == cost) return print_costs(rtu_opt.format, rtu_opt.turnaround, reads);
    if (units.empty()) units.push_back({});
    if (fifo > 0) {
        sched_param param{};
        param.sched_priority = fifo;
        if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
            std::perror("line_slave: SCHED_FIFO refused, going on without it");
    }

    event_loop loop;
    line_units table(units, mono_now());
    if (mode == rtu) {
        rtu_line line(rtu_opt, table, loop);
        std::printf("READY %s\n", line.path().c_str());
        std::fflush(stdout);
        return loop.run(line);
    }
    tcp_gateway gateway(tcp_opt, table, loop);
    std::printf("READY %d\n", gateway.port());
    std::fflush(stdout);
    return loop.run(gateway);
}
