// The per-entry log lines of the engine and the write path. Each begins with
// the entry's device, unit, function code and address:
//   device form: "[modbus] <label>: id=<unit>, fc=<fc>, address=<address>, "
//   pre form:    "[modbus] <ip>:(pre) id=<unit>, fc=<fc>, address=<address>, "
// (the pre form is the array fill's, before the request is queued; it shows
// the ip field even for a serial device). The rest follows from fmt.
//
// Any thread; same gate, levels and lock as DLOG (base/log.h), which these
// lines go through under this file's source location.
#pragma once

#include "base/log.h"
#include "mapping/mapdata.h"

// The device label of an entry's log lines: its ip for TCP, its port name
// for a serial port.
inline const char *mbdevice_label(const mbdevice &sub) noexcept {
    return sub.is_tcp ? sub.ip : sub.port_name;
}

namespace dravink {

enum class entry_line { device, pre };

// A line of the info level.
void entry_log(const mapdata_entry &e, entry_line form, const char *fmt, ...) noexcept
    __attribute__((format(printf, 3, 4)));
// A line of the given level (a failure, a refusal).
void entry_log_at(log_level level, const mapdata_entry &e, entry_line form, const char *fmt,
                  ...) noexcept __attribute__((format(printf, 4, 5)));

}  // namespace dravink
