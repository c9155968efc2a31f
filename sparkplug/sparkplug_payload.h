// Sparkplug B payloads in and out: a plain C++ picture of a payload and its
// metrics, turned into the protocol-buffer bytes of sparkplug_b.proto and
// back (protobuf-c underneath).
//
// Pure: no I/O, no globals, no log lines; any thread. The decoder takes
// bytes from outside (a host's NCMD or DCMD) and holds them to bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravink::sparkplug {

// The data type numbers the gateway uses (Sparkplug's table).
enum datatype : std::uint32_t {
    DT_INT32 = 3,
    DT_INT64 = 4,
    DT_UINT32 = 7,
    DT_UINT64 = 8,
    DT_FLOAT = 9,
    DT_DOUBLE = 10,
    DT_BOOLEAN = 11,
    DT_STRING = 12,
    DT_INT64_ARRAY = 25,
    DT_UINT64_ARRAY = 29,
    DT_DOUBLE_ARRAY = 31,
    DT_BOOLEAN_ARRAY = 32,
    DT_STRING_ARRAY = 33,
};

// Which field of the value oneof a metric carries.
enum class value_kind {
    none,
    int_value,
    long_value,
    float_value,
    double_value,
    boolean,
    text,
    bytes
};

struct metric {
    std::string name;  // empty: left out (a data message names the metric by alias)
    std::optional<std::uint64_t> alias;
    std::optional<std::uint64_t> timestamp;  // ms since the epoch
    std::uint32_t datatype = 0;              // 0: left out
    bool is_historical = false;
    bool is_null = false;
    value_kind kind = value_kind::none;
    std::uint64_t integer = 0;  // int_value (low 32 bits), long_value
    double real = 0.0;          // float_value, double_value
    bool flag = false;          // boolean
    std::string bytes;          // text, or bytes (the packed arrays)
};

struct payload {
    std::optional<std::uint64_t> timestamp;
    std::optional<std::uint64_t> seq;
    std::vector<metric> metrics;
};

// The bounds of an inbound payload: larger ones are refused before parsing,
// more metrics after it. A command names one metric per write; a host that
// writes a whole device at once stays far below them.
inline constexpr std::size_t INBOUND_PAYLOAD_MAX = 256 * 1024;
inline constexpr std::size_t INBOUND_METRICS_MAX = 1000;

// The bytes of p. False only when memory runs out (out is then cleared).
bool payload_encode(const payload &p, std::vector<std::uint8_t> &out) noexcept;

// Reads len bytes into out. False, with why set to a short reason for the
// log ("not a Sparkplug B payload", "larger than ...", "more than ...
// metrics"), when the bytes are not a payload or exceed the bounds above.
// Unknown fields and values of kinds the gateway does not use (data sets,
// templates) are skipped; such a metric has kind none.
bool payload_decode(const std::uint8_t *data, std::size_t len, payload &out,
                    std::string &why) noexcept;

}  // namespace dravink::sparkplug
