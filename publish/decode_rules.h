// The decoding rules shared by single values and array elements: what a
// source (Modbus data type, registers per value, raw bytes) gives for each
// target form, and how the source appears in a log line.
//
// Internal to the publishing library. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "mapping/data_types.h"
#include "publish/log_line.h"

namespace dravink {

// One value as stored: bytes points at 8 readable bytes (the raw value, or an
// element copied out and zero-padded); only the first 2, 4 or 8 are used.
struct decode_source {
    std::int32_t data_type;  // Modbus data type code
    std::int32_t length;     // registers per value
    const std::uint8_t *bytes;
};

// The kind of a Modbus data type (mapping/data_types.h); unknown codes count
// as Boolean.
using source_kind = value_kind;
inline source_kind kind_of(std::int32_t data_type) noexcept {
    return data_type_kind(data_type);
}

// Width in bits of a numeric source: 16, 32 or 64 for 1, 2 or 4 registers;
// 0 for any other register count, for which no numeric rule exists.
int source_width(std::int32_t length) noexcept;

// Each stores the decoded value and returns true, or returns false (out
// untouched) when no rule covers the source: a numeric or text source whose
// register count is not 1, 2 or 4 for the Boolean target, a numeric source
// with such a count for the others.
bool source_to_bool(const decode_source &src, std::uint8_t *out) noexcept;
bool source_to_float(const decode_source &src, double *out) noexcept;
bool source_to_int(const decode_source &src, std::int64_t *out) noexcept;
bool source_to_uint(const decode_source &src, std::uint64_t *out) noexcept;

// Starts a decoder line: "[mqtt data] %s: mb(%s)=0x", or with index 0 or more
// "[mqtt data] %s: array_idx=%d mb(%s)=0x".
void start_decode_line(log_line &line, const char *name, int index,
                       std::int32_t data_type) noexcept;

// The source as the float, int and uint decoder lines show it ("%04x(%hd)",
// "%08x(%f)", "(string)", ...). Only for sources that have a rule.
void append_source(log_line &line, const decode_source &src) noexcept;

// The source bits as the Boolean decoder lines show them ("%02x" for Boolean
// sources, "%04x", "%08x" or "%lx" by width otherwise).
void append_bool_source(log_line &line, const decode_source &src) noexcept;

}  // namespace dravink
