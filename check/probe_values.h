// What the registers of one value read from a device give in every word
// order and every type of their width, and what about a result looks
// implausible: the pure half of dravink-check --probe (check_probe.cpp does
// the reading). The decoding is the daemon's own (codec/word_order.h,
// publish/decode_rules.h).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dravink {

// What looks wrong about a decoded or published value; bits of a set.
inline constexpr unsigned PROBE_NOT_FINITE = 1u << 0;    // a float that is NaN or infinite
inline constexpr unsigned PROBE_SUBNORMAL = 1u << 1;     // a float below the normal range
inline constexpr unsigned PROBE_ZERO = 1u << 2;          // 0 (or false) from registers not all 0
inline constexpr unsigned PROBE_USELESS = 1u << 3;       // a float outside the useful range
inline constexpr unsigned PROBE_RANGE = 1u << 4;         // beyond what the MQTT data type holds
inline constexpr unsigned PROBE_NOT_UTF8 = 1u << 5;      // a text the message leaves out
inline constexpr unsigned PROBE_CONTROL_TEXT = 1u << 6;  // a text with control characters

// The magnitudes a measured float plausibly has; a word order that does not
// fit the device gives far smaller or larger ones (a CDAB 230.1 read as ABCD
// is 1.6e-23).
inline constexpr double PROBE_USEFUL_LOW = 1e-9;
inline constexpr double PROBE_USEFUL_HIGH = 1e15;

// The flags' texts, "; " between them; empty for none.
std::string probe_flag_text(unsigned flags);

// One decoding of a value's bits: signed or unsigned integer, or float.
struct probe_number {
    enum class form { signed_int, unsigned_int, floating };
    form kind = form::signed_int;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    unsigned flags = 0;
};

// The number as the report shows it: "%lld", "%llu", or "%.9g" for a float
// of 1 or 2 registers and "%.17g" for 4 (enough digits to tell apart every
// value of the width).
std::string probe_number_text(const probe_number &n, int registers);

// The value assembled one way: the word orders that give it (WORD_ORDER_*
// codes, ascending), its bits (registers: the most significant word first,
// as 4, 8 or 16 hex digits), and the three readings of those bits.
struct probe_layout {
    std::vector<std::int32_t> orders;
    std::uint64_t bits = 0;
    probe_number as_signed, as_unsigned, as_float;
    bool configured = false;  // orders holds the entry's word order

    const probe_number &in(std::int32_t data_type) const;
};

// Every distinct way the word orders assemble the registers of one value
// (1, 2 or 4, as read, R0 first), each after the nibble swap when it is set;
// the layout of configured_order (an unknown code: None's) is marked. Flags:
// on the float readings only (not finite, subnormal, zero from non-zero
// registers, outside the useful range). Empty for another register count.
std::vector<probe_layout> probe_layouts(std::span<const std::uint16_t> registers,
                                        std::uint8_t nibble_swap, std::int32_t configured_order);

// A text value read one way: Word gives each register's high byte first,
// every other word order the low byte first (then the nibble swap). orders
// as above; bytes up to the first zero byte; flags PROBE_NOT_UTF8 and
// PROBE_CONTROL_TEXT.
struct probe_text {
    std::vector<std::int32_t> orders;
    std::string bytes;
    unsigned flags = 0;
    bool configured = false;
};
std::vector<probe_text> probe_texts(std::span<const std::uint16_t> registers,
                                    std::uint8_t nibble_swap, std::int32_t configured_order);

// The text with what is not printable UTF-8 as \xNN, a backslash and a quote
// escaped, in quotes.
std::string probe_quoted(const std::string &bytes);

// Whether bytes are UTF-8 as the JSON library takes it.
bool probe_utf8(const std::string &bytes);

// The column 9 spelling of a word order ("Double Word - Frame"), "unknown"
// outside the codes; and a list of them, ", " between.
const char *probe_order_name(std::int32_t order);
std::string probe_order_names(const std::vector<std::int32_t> &orders);

}  // namespace dravink
