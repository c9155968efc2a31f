// The poll budget: how many requests per second the entries' intervals ask
// of each device, against what its link can carry.
//
// A serial line carries the request and the answer bit by bit at the port's
// settings (start bit, data bits, parity, stop bits per character), RTU
// frames with the silent interval of 3.5 characters after each (1.75 ms
// above 19200 baud), ASCII frames as two characters per byte plus ":", LRC
// and CR LF; the device is assumed to take SERIAL_TURNAROUND_MS to answer,
// and Expansion Port2 waits 20 ms before each request. A TCP request is
// assumed to take TCP_ROUND_TRIP_MS in all. One request runs at a time per
// device.
#include <algorithm>
#include <cstdio>
#include <string>

#include "daemon/check.h"

namespace dravink {

namespace {

constexpr double SERIAL_TURNAROUND_MS = 5.0;
constexpr double TCP_ROUND_TRIP_MS = 10.0;
constexpr double TTYS1_PRE_WRITE_MS = 20.0;

bool readable(const mapdata_entry &e) {
    return e.fc >= 1 && e.fc <= 4 && e.mbdevice.slave_id <= 255;
}

// Data bytes of the answer to the entry's read.
int answer_data_bytes(const mapdata_entry &e) {
    const long n = static_cast<long>(e.data_length) * e.count;
    if (e.fc == 1 || e.fc == 2) return static_cast<int>((std::clamp(n, 0L, 2000L) + 7) / 8);
    return static_cast<int>(2 * std::clamp(n, 0L, 125L));
}

double char_ms(const serial_port_cfg &p) {
    const double bits =
        1.0 + p.databits + (p.parity[0] == 'N' || p.parity[0] == '\0' ? 0 : 1) + p.stopbits;
    return p.baudrate > 0 ? 1000.0 * bits / p.baudrate : 1e9;
}

// Milliseconds one read of e takes on its device.
double request_ms(const cfg_info &cfg, const mapdata_entry &e) {
    const mbdevice &d = e.mbdevice;
    if (d.is_tcp) return TCP_ROUND_TRIP_MS;
    const serial_port_cfg &p = cfg.ser_port[std::clamp(d.serial_index, 0, CFG_SER_PORT_MAX - 1)];
    const double c = char_ms(p);
    const int data = answer_data_bytes(e);
    double line_ms;
    if (d.rtu) {
        const double gap = p.baudrate > 19200 ? 1.75 : 3.5 * c;
        line_ms = (8 + 5 + data) * c + 2 * gap;
    } else {
        line_ms = (17 + 2 * (4 + data) + 3) * c;
    }
    const double pre = std::string(d.device) == "/dev/ttyS1" ? TTYS1_PRE_WRITE_MS : 0.0;
    return line_ms + SERIAL_TURNAROUND_MS + pre;
}

std::string label_of(const mbdevice &d) {
    if (!d.is_tcp) return d.port_name;
    return std::string(d.ip) + ":" + std::to_string(d.tcp_port);
}

std::string assumption_of(const cfg_info &cfg, const mbdevice &d) {
    char text[160];
    if (d.is_tcp) {
        std::snprintf(text, sizeof text, "TCP, %.0f ms per request assumed", TCP_ROUND_TRIP_MS);
    } else {
        const serial_port_cfg &p =
            cfg.ser_port[std::clamp(d.serial_index, 0, CFG_SER_PORT_MAX - 1)];
        std::snprintf(text, sizeof text, "%s %u baud %u%s%u, %.0f ms turnaround assumed",
                      d.rtu ? "RTU" : "ASCII", p.baudrate, p.databits, p.parity, p.stopbits,
                      SERIAL_TURNAROUND_MS);
    }
    return text;
}

// Serial devices share their port, TCP devices their endpoint, as in the engine.
bool same_device(const mbdevice &a, const mbdevice &b) {
    if (a.is_tcp != b.is_tcp) return false;
    if (a.is_tcp) return std::string(a.ip) == b.ip && a.tcp_port == b.tcp_port;
    return std::string(a.device) == b.device;
}

}  // namespace

void check_budget(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                  check_result &out) {
    std::vector<const mbdevice *> keys;
    std::vector<double> busy;  // ms of link time the intervals ask for, per second
    for (const mapdata_entry *e : entries) {
        if (e->fc == 0) continue;
        std::size_t i = 0;
        while (i < keys.size() && !same_device(*keys[i], e->mbdevice)) ++i;
        if (i == keys.size()) {
            keys.push_back(&e->mbdevice);
            busy.push_back(0.0);
            out.devices.push_back(
                {label_of(e->mbdevice), 0, 0, 0.0, 0.0, assumption_of(cfg, e->mbdevice)});
        }
        check_device &d = out.devices[i];
        ++d.entries;
        if (!readable(*e) || e->poll_interval == 0) continue;
        ++d.read_entries;
        const double per_s = 1000.0 / e->poll_interval;
        d.demand += per_s;
        busy[i] += per_s * request_ms(cfg, *e);
    }
    for (std::size_t i = 0; i < out.devices.size(); ++i) {
        check_device &d = out.devices[i];
        if (d.read_entries == 0) continue;
        // At this mix of requests the link is full at 1000 ms of work a second.
        d.capacity = d.demand * 1000.0 / busy[i];
        if (busy[i] > 1000.0) {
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
