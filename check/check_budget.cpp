// The poll budget: how many requests per second the entries' intervals ask
// of each device, against what its link can carry, and with merged reads
// (mb_merge_gap) the plan: the requests of one cycle in which every entry is
// due, alone and merged, and the line time each needs.
//
// Line times come from the line model the serial backends use
// (modbus/modbus_line_time.h): characters at the port's settings, the RTU
// silences, the configured pause after each transaction (ser_portN_delay,
// mb_tcp_delay) and the port's own pause before each request, as the engine
// gives it (base/serial_port.h); the device is assumed to take
// SERIAL_TURNAROUND_MS to answer, and a TCP request TCP_ROUND_TRIP_MS in
// all. One request runs at a time per device. The plan is the daemon's own
// (mapping/read_plan.h).
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/serial_port.h"
#include "check/check.h"
#include "mapping/read_plan.h"
#include "modbus/modbus_line_time.h"

namespace dravink {

namespace {

constexpr double SERIAL_TURNAROUND_MS = 5.0;
constexpr double TCP_ROUND_TRIP_MS = 10.0;

bool readable(const mapdata_entry &e) {
    return e.fc >= 1 && e.fc <= 4 && e.mbdevice.slave_id <= 255;
}

const serial_port_cfg &port_of(const cfg_info &cfg, const mbdevice &d) {
    return cfg.ser_port[std::clamp(d.serial_index, 0, CFG_SER_PORT_MAX - 1)];
}

// The pause configured after each transaction of the device, in ms.
int pause_ms(const cfg_info &cfg, const mbdevice &d) {
    return d.is_tcp ? cfg.mb_tcp_delay : port_of(cfg, d).delay_ms;
}

// Milliseconds one read of quantity items with function code fc takes on
// the device of d.
double request_ms(const cfg_info &cfg, const mbdevice &d, std::uint32_t fc, std::int64_t quantity) {
    line_costs costs;
    costs.request_gap_us = 1000.0 * pause_ms(cfg, d);
    const int answer = read_answer_pdu_bytes(static_cast<int>(fc), static_cast<int>(quantity));
    if (d.is_tcp) {
        costs.round_trip_us = 1000.0 * TCP_ROUND_TRIP_MS;
        return transaction_us(line_framing::tcp, {}, READ_REQUEST_PDU_BYTES, answer, costs) /
               1000.0;
    }
    const serial_port_cfg &p = port_of(cfg, d);
    const line_format format{static_cast<int>(p.baudrate), static_cast<int>(p.databits),
                             p.parity[0], static_cast<int>(p.stopbits)};
    costs.turnaround_us = 1000.0 * SERIAL_TURNAROUND_MS;
    costs.pre_write_us = 1000.0 * serial_pre_write_ms(d.device);
    const line_framing framing = d.rtu ? line_framing::rtu : line_framing::ascii;
    return transaction_us(framing, format, READ_REQUEST_PDU_BYTES, answer, costs) / 1000.0;
}

std::string assumption_of(const cfg_info &cfg, const mbdevice &d) {
    char text[200];
    if (d.is_tcp) {
        std::snprintf(text, sizeof text, "TCP, %.0f ms per request assumed", TCP_ROUND_TRIP_MS);
    } else {
        const serial_port_cfg &p = port_of(cfg, d);
        std::snprintf(text, sizeof text, "%s %u baud %u%s%u, %.0f ms turnaround assumed",
                      d.rtu ? "RTU" : "ASCII", p.baudrate, p.databits, p.parity, p.stopbits,
                      SERIAL_TURNAROUND_MS);
    }
    std::string s = text;
    if (const int pause = pause_ms(cfg, d); pause > 0)
        s += ", " + std::to_string(pause) + " ms pause after each request";
    return s;
}

// Serial devices share their port, TCP devices their endpoint, as in the engine.
bool same_device(const mbdevice &a, const mbdevice &b) {
    if (a.is_tcp != b.is_tcp) return false;
    if (a.is_tcp) return std::string(a.ip) == b.ip && a.tcp_port == b.tcp_port;
    return std::string(a.device) == b.device;
}

// One device: its polled entries in table order.
struct device_reads {
    const mbdevice *key;
    std::vector<mapdata_entry *> polled;
};

double per_second(const mapdata_entry &e) {
    return 1000.0 / e.poll_interval;
}

// The requests of one cycle with every entry due, and their line time.
void plan_cycle(const cfg_info &cfg, const device_reads &reads, const merge_limits &limits,
                int *requests, double *line_ms) {
    *requests = 0;
    *line_ms = 0.0;
    for (const read_block &b : plan_reads(reads.polled, limits)) {
        ++*requests;
        *line_ms += request_ms(cfg, *reads.key, reads.polled[b.members.front()]->fc, b.span.size());
    }
}

// The demand of the intervals: a request of the plan goes as often as its
// most frequent entry asks; ms of link time it takes a second.
void demand_of(const cfg_info &cfg, const device_reads &reads, const merge_limits &limits,
               double *requests_per_s, double *busy_ms) {
    *requests_per_s = 0.0;
    *busy_ms = 0.0;
    for (const read_block &b : plan_reads(reads.polled, limits)) {
        double rate = 0.0;
        for (const int m : b.members) rate = std::max(rate, per_second(*reads.polled[m]));
        *requests_per_s += rate;
        *busy_ms +=
            rate * request_ms(cfg, *reads.key, reads.polled[b.members.front()]->fc, b.span.size());
    }
}

}  // namespace

std::string check_device_label(const mbdevice &d) {
    if (!d.is_tcp) return d.port_name;
    return std::string(d.ip) + ":" + std::to_string(d.tcp_port);
}

void check_budget(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                  check_result &out) {
    const merge_limits merged{cfg.mb_merge_gap, cfg.mb_merge_max};
    std::vector<device_reads> reads;
    for (mapdata_entry *e : entries) {
        if (e->fc == 0) continue;
        std::size_t i = 0;
        while (i < reads.size() && !same_device(*reads[i].key, e->mbdevice)) ++i;
        if (i == reads.size()) {
            reads.push_back({&e->mbdevice, {}});
            out.devices.push_back({check_device_label(e->mbdevice),
                                   0,
                                   0,
                                   0.0,
                                   0.0,
                                   assumption_of(cfg, e->mbdevice),
                                   {}});
        }
        check_device &d = out.devices[i];
        ++d.entries;
        if (!readable(*e) || e->poll_interval == 0) continue;
        ++d.read_entries;
        reads[i].polled.push_back(e);
    }
    for (std::size_t i = 0; i < out.devices.size(); ++i) {
        check_device &d = out.devices[i];
        if (d.read_entries == 0) continue;
        double busy = 0.0;
        demand_of(cfg, reads[i], merged, &d.demand, &busy);
        // At this mix of requests the link is full at 1000 ms of work a second.
        d.capacity = d.demand * 1000.0 / busy;
        if (merged.on()) {
            d.plan = check_plan{};
            plan_cycle(cfg, reads[i], merge_limits{}, &d.plan->requests_alone,
                       &d.plan->line_ms_alone);
            plan_cycle(cfg, reads[i], merged, &d.plan->requests_merged, &d.plan->line_ms_merged);
        }
        if (busy > 1000.0) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the poll intervals ask for %.2f requests/s, the link carries about "
                          "%.2f/s: entries are read less often than configured",
                          d.demand, d.capacity);
            out.add(check_severity::warning, "budget", "device " + d.label + ": " + text);
        }
    }
}

}  // namespace dravink
