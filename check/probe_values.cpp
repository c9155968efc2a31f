/*
 * Turns the raw registers of one value into its possible readings and marks the implausible ones.
 * For numbers, each word order is applied to a fresh copy of the registers, the resulting bits are
 * read as signed, unsigned and float, and orders that give the same bits share one layout. Texts
 * have just two byte arrangements, which the word orders are divided between. Both paths first map
 * the configured order to a known one, so that the entry's own reading can be marked. The other
 * functions put numbers, flags, bytes and order names into words for a report.
 */
#include "check/probe_values.h"

#include <jansson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/json_owner.h"
#include "codec/word_order.h"
#include "mapping/mapdata.h"
#include "publish/decode_rules.h"

namespace dravink {

namespace {

// The orders lists are filled in this sequence and are promised to ascend, so a new code belongs
// in its numeric place. A code missing here is treated as None by effective_order.
constexpr std::array<std::int32_t, 5> all_orders = {WORD_ORDER_NONE, WORD_ORDER_WORD,
                                                    WORD_ORDER_DOUBLE_WORD, WORD_ORDER_DWORD_FRAME,
                                                    WORD_ORDER_QUAD_WORD};

// The order whose layout an entry's code selects: unknown codes leave the
// registers as None does.
std::int32_t effective_order(std::int32_t order) {
    return std::find(all_orders.begin(), all_orders.end(), order) != all_orders.end()
               ? order
               : WORD_ORDER_NONE;
}

// Gives at most one flag, so the order of the tests matters. NaN comes first because its
// comparisons are false and it would pass the magnitude test.
unsigned float_flags(double v, int registers, std::uint64_t bits) {
    if (!std::isfinite(v)) return PROBE_NOT_FINITE;
    // 1 and 2 registers are a single (1: its upper half), widened exactly.
    const bool subnormal = registers == 4 ? std::fpclassify(v) == FP_SUBNORMAL
                                          : std::fpclassify(static_cast<float>(v)) == FP_SUBNORMAL;
    if (subnormal) return PROBE_SUBNORMAL;
    // Zero must leave before the magnitude test, which would call it too small. Registers all 0
    // are a plain zero; a negative zero, such as the single 0x80000000, has a bit set and is
    // flagged.
    if (v == 0.0) return bits != 0 ? PROBE_ZERO : 0;
    const double magnitude = std::fabs(v);
    // The limits themselves pass: 1e15 gets no flag, 4e20 does.
    return magnitude < PROBE_USEFUL_LOW || magnitude > PROBE_USEFUL_HIGH ? PROBE_USELESS : 0;
}

probe_layout read_layout(const std::uint8_t (&bytes)[8], int registers) {
    probe_layout l;
    std::uint64_t bits = 0;
    // Only the bytes in use are copied, and the rest of bits stays 0. On a little-endian host a
    // single register 0x1234 gives bits 0x1234.
    std::memcpy(&bits, bytes, static_cast<std::size_t>(2 * registers));
    l.bits = bits;
    // The three sources look at the same bytes and differ only in the type they ask for.
    const decode_source as_int{DATA_TYPE_INTEGER, registers, bytes};
    const decode_source as_uint{DATA_TYPE_UNSIGNED_INTEGER, registers, bytes};
    const decode_source as_float{DATA_TYPE_FLOAT, registers, bytes};
    l.as_signed.kind = probe_number::form::signed_int;
    source_to_int(as_int, &l.as_signed.i);
    l.as_unsigned.kind = probe_number::form::unsigned_int;
    source_to_uint(as_uint, &l.as_unsigned.u);
    l.as_float.kind = probe_number::form::floating;
    source_to_float(as_float, &l.as_float.f);
    l.as_float.flags = float_flags(l.as_float.f, registers, bits);
    return l;
}

bool control_text(const std::string &s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20, so
        // UTF-8 letters would be taken for control characters; the cast makes it 195. Tabs and
        // newlines do count.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

// Texts follow the table's order, and bits without a row are ignored. The limits in the
// PROBE_USELESS text are written by hand and must be changed along with PROBE_USEFUL_LOW and
// PROBE_USEFUL_HIGH.
std::string probe_flag_text(unsigned flags) {
    static constexpr std::pair<unsigned, const char *> texts[] = {
        {PROBE_NOT_FINITE, "not finite"},
        {PROBE_SUBNORMAL, "a subnormal float"},
        {PROBE_ZERO, "zero from non-zero registers"},
        {PROBE_USELESS, "outside a float's useful range (1e-09 to 1e+15)"},
        {PROBE_RANGE, "outside what its MQTT data type publishes"},
        {PROBE_NOT_UTF8, "not UTF-8: the message leaves the value out"},
        {PROBE_CONTROL_TEXT, "control characters in the text"},
    };
    std::string out;
    for (const auto &[bit, text] : texts) {
        if (!(flags & bit)) continue;
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

std::string probe_number_text(const probe_number &n, int registers) {
    char text[64];
    switch (n.kind) {
        case probe_number::form::signed_int:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n.i));
            break;
        case probe_number::form::unsigned_int:
            std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n.u));
            break;
        case probe_number::form::floating:
            std::snprintf(text, sizeof text, registers == 4 ? "%.17g" : "%.9g", n.f);
            break;
    }
    return text;
}

// Each kind other than unsigned and floating falls to the signed reading. The reference points
// into this layout and lasts no longer than it does.
const probe_number &probe_layout::in(std::int32_t data_type) const {
    switch (data_type_kind(data_type)) {
        case value_kind::unsigned_int:
            return as_unsigned;
        case value_kind::floating:
            return as_float;
        default:
            return as_signed;
    }
}

std::vector<probe_layout> probe_layouts(std::span<const std::uint16_t> registers,
                                        std::uint8_t nibble_swap, std::int32_t configured_order) {
    std::vector<probe_layout> out;
    const int n = static_cast<int>(registers.size());
    // This also protects the copy below, whose buffer holds four registers at most.
    if (n != 1 && n != 2 && n != 4) return out;
    const std::int32_t configured = effective_order(configured_order);
    for (const std::int32_t order : all_orders) {
        // reorder_value works in place, so each order needs the registers as they were read.
        std::uint8_t bytes[8] = {};
        std::memcpy(bytes, registers.data(), registers.size_bytes());
        reorder_value(order, nibble_swap, std::span<std::uint8_t>(bytes, registers.size_bytes()));
        probe_layout l = read_layout(bytes, n);
        // Registers all 0 give bits 0 in all five orders: one layout with five orders.
        const auto same = std::find_if(out.begin(), out.end(),
                                       [&](const probe_layout &o) { return o.bits == l.bits; });
        probe_layout &kept = same != out.end() ? *same : out.emplace_back(std::move(l));
        kept.orders.push_back(order);
        // The mark must survive later orders that join the same layout. The configured order is
        // one of all_orders, so exactly one layout ends up marked.
        kept.configured = kept.configured || order == configured;
    }
    return out;
}

// Returns two readings even when their bytes are equal: index 0 without the word swap, index 1
// with it.
std::vector<probe_text> probe_texts(std::span<const std::uint16_t> registers,
                                    std::uint8_t nibble_swap, std::int32_t configured_order) {
    std::vector<probe_text> out(2);
    const std::int32_t configured = effective_order(configured_order);
    for (int swapped = 0; swapped < 2; ++swapped) {
        std::vector<std::uint16_t> words(registers.begin(), registers.end());
        dravink::reorder_text(swapped ? WORD_ORDER_WORD : WORD_ORDER_NONE, nibble_swap,
                              words.data(), static_cast<int>(words.size()));
        const char *bytes = reinterpret_cast<const char *>(words.data());
        probe_text &t = out[static_cast<std::size_t>(swapped)];
        // A text that fills its registers has no zero byte, so the search stops at two bytes per
        // register.
        t.bytes.assign(bytes, strnlen(bytes, 2 * words.size()));
        t.flags = (probe_utf8(t.bytes) ? 0u : PROBE_NOT_UTF8) |
                  (control_text(t.bytes) ? PROBE_CONTROL_TEXT : 0u);
    }
    for (const std::int32_t order : all_orders) {
        probe_text &t = out[order == WORD_ORDER_WORD ? 1 : 0];
        t.orders.push_back(order);
        t.configured = t.configured || order == configured;
    }
    return out;
}

bool probe_utf8(const std::string &bytes) {
    const json_ptr s(json_stringn(bytes.data(), bytes.size()));
    return s != nullptr;
}

std::string probe_quoted(const std::string &bytes) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A whole UTF-8 sequence of two to four bytes is shown as it is.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        // The lead byte only suggests a length; the JSON library decides. 0xC3 0xA9 passes whole,
        // while 0xC3 before "(" fails, is written as \xc3, and the "(" is then handled by itself.
        if (n > 1 && i + n <= bytes.size() && probe_utf8(bytes.substr(i, n))) {
            out += bytes.substr(i, n);
            i += n;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

const char *probe_order_name(std::int32_t order) {
    return mapdata_word_order_csv_name(order);
}

std::string probe_order_names(const std::vector<std::int32_t> &orders) {
    std::string out;
    for (const std::int32_t o : orders) {
        if (!out.empty()) out += ", ";
        out += probe_order_name(o);
    }
    return out;
}

}  // namespace dravink
