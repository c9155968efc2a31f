/*
 * Simulates the Modbus units behind either transport: it parses their descriptions, carries out
 * requests on each unit's own coils and holding registers, and keeps the counts and the write log
 * for the report. A point nobody has written reads as a value made from its address and the
 * seconds since the start, so it changes by itself; a written coil or holding register reads back
 * what was written. The TCP gateway first looks a unit up, then either reports the request as
 * unanswered or asks for the answer, and each request is counted in one of the two.
 */
#include "bench/line/line_units.h"

#include <charconv>
#include <cstdio>

#include "modbus/modbus_frame.h"

namespace bench::line {

namespace {

using dravink::get_u16;
using dravink::put_u16;

// Writes kept for the report; a longer run counts the rest as dropped.
constexpr std::size_t max_writes_kept = 100000;

// The whole text must be a number that fits an int: empty text, "12x" and an overflow all fail. A
// minus sign is accepted, so callers check the range.
bool parse_number(std::string_view text, int &out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// An exception answer is the function code with its top bit set, then the reason: a refused code 3
// comes back as 0x83. Reasons used here are 1 for an unknown function, 2 for an address outside
// the table and 3 for a bad quantity, value or length.
std::size_t exception(std::uint8_t function, std::uint8_t code, std::uint8_t *rsp) {
    rsp[0] = static_cast<std::uint8_t>(function | 0x80);
    rsp[1] = code;
    return 2;
}

// Bits ride on the seconds counter too, so that coils and inputs change.
std::uint8_t bit_value(unsigned address, unsigned counter) {
    // Neighbouring points alternate and each flips every second: address 5 gives 1 at second 2 and
    // 0 at second 3.
    return (address + counter) & 1;
}

const char *behaviour_name(behaviour how) {
    switch (how) {
        case behaviour::silent:
            return "silent";
        case behaviour::late:
            return "late";
        default:
            return "normal";
    }
}

}  // namespace

// Reads texts such as "17", "17:silent" or "17:late:250". A bad number before the colon leaves
// unit untouched, but a bad behaviour after it returns false with unit already overwritten, so the
// result counts only on true.
bool parse_unit(std::string_view text, unit_spec &unit) {
    const std::size_t colon = text.find(':');
    int id = 0;
    // Without a colon, substr up to npos takes the whole text.
    if (!parse_number(text.substr(0, colon), id) || id < 0 || id > 247) return false;
    unit = {static_cast<std::uint8_t>(id), behaviour::normal, 0};
    if (colon == std::string_view::npos) return true;
    const std::string_view how = text.substr(colon + 1);
    if (how == "normal") return true;
    if (how == "silent") {
        unit.how = behaviour::silent;
        return true;
    }
    if (how.starts_with("late:") && parse_number(how.substr(5), unit.late_ms) &&
        unit.late_ms >= 0) {
        unit.how = behaviour::late;
        return true;
    }
    return false;
}

line_units::line_units(std::vector<unit_spec> units, nanos started) : started_(started) {
    units_.reserve(units.size());
    for (const unit_spec &spec : units) {
        units_.emplace_back();
        units_.back().spec = spec;
    }
}

line_units::unit_state *line_units::state(std::uint8_t id) {
    // With two entries of the same id, the first one is used, here and in find.
    for (unit_state &u : units_)
        if (u.spec.id == id) return &u;
    return nullptr;
}

const unit_spec *line_units::find(std::uint8_t id) const {
    for (const unit_state &u : units_)
        if (u.spec.id == id) return &u.spec;
    return nullptr;
}

// Counts a request that gets no answer. A unit that is not in the table has no entry to count
// under, so its requests share one counter.
void line_units::unanswered(std::uint8_t id, std::uint8_t function) {
    unit_state *u = state(id);
    if (!u) {
        ++unknown_unit_requests_;
        return;
    }
    ++u->requests[function];
    ++u->unanswered;
}

// Returns the length of the PDU written to rsp, or 0 with nothing written when the unit is unknown
// or the request empty. The caller provides room for the largest answer.
std::size_t line_units::answer(std::uint8_t id, std::span<const std::uint8_t> req,
                               std::uint8_t *rsp, nanos now, nanos arrived_mono,
                               nanos arrived_wall) {
    unit_state *u = state(id);
    if (!u || req.empty()) return 0;
    ++u->requests[req[0]];
    // Whole seconds, rounded down: 2.9 s after the start still counts as 2.
    const auto counter = static_cast<unsigned>((now - started_) / 1'000'000'000);
    const std::size_t n = execute(*u, req, rsp, counter, arrived_mono, arrived_wall);
    ++u->answered;
    // The served codes are all below 0x80, so the top bit marks an exception; such an answer is
    // counted under answered as well.
    if (rsp[0] & 0x80) ++u->exceptions;
    return n;
}

// Every check comes before the first change to the tables, so a refused request leaves the unit as
// it was. The quantity is checked before the address range, so a request wrong in both gets reason
// 3.
std::size_t line_units::execute(unit_state &u, std::span<const std::uint8_t> req, std::uint8_t *rsp,
                                unsigned counter, nanos arrived_mono, nanos arrived_wall) {
    const std::uint8_t function = req[0];
    if (function < 1 || (function > 6 && function != 15 && function != 16))
        return exception(function, 1, rsp);
    // Each served request has at least a code and two 16-bit fields, which are read just below.
    if (req.size() < 5) return exception(function, 3, rsp);
    const unsigned address = get_u16(req.data() + 1);
    const unsigned quantity = get_u16(req.data() + 3);
    rsp[0] = function;
    switch (function) {
        case 1:
        case 2: {
            if (quantity < 1 || quantity > 2000) return exception(function, 3, rsp);
            if (address + quantity > table_points) return exception(function, 2, rsp);
            const unsigned bytes = (quantity + 7) / 8;
            rsp[1] = static_cast<std::uint8_t>(bytes);
            // The bits are only ORed in, so the bytes must start at zero; this also clears the
            // unused high bits of the last byte.
            for (unsigned b = 0; b < bytes; ++b) rsp[2 + b] = 0;
            for (unsigned i = 0; i < quantity; ++i) {
                const unsigned a = address + i;
                // Code 2 reads inputs, which ignore written coils and keep following the counter.
                const std::uint8_t on =
                    function == 1 && u.coils_written[a] ? u.coils[a] : bit_value(a, counter);
                // Lowest bit first: the tenth point, i = 9, lands in bit 1 of the second data
                // byte.
                if (on) rsp[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            }
            return 2 + bytes;
        }
        case 3:
        case 4: {
            if (quantity < 1 || quantity > 125) return exception(function, 3, rsp);
            if (address + quantity > table_points) return exception(function, 2, rsp);
            rsp[1] = static_cast<std::uint8_t>(2 * quantity);
            for (unsigned i = 0; i < quantity; ++i) {
                const unsigned a = address + i;
                // Code 4 never shows written values. The sum is cut to 16 bits when stored, so it
                // wraps past 65535.
                const unsigned v =
                    function == 3 && u.holding_written[a] ? u.holding[a] : a + counter;
                put_u16(rsp + 2 + 2 * i, static_cast<std::uint16_t>(v));
            }
            return 2 + 2 * quantity;
        }
        // A coil takes only 0xFF00 for on or 0 for off, while a register takes any 16-bit value.
        case 5:
        case 6: {
            // quantity is the value here
            if (function == 5 && quantity != 0xFF00 && quantity != 0)
                return exception(function, 3, rsp);
            if (address >= table_points) return exception(function, 2, rsp);
            if (function == 5) {
                u.coils[address] = quantity ? 1 : 0;
                u.coils_written[address] = true;
            } else {
                u.holding[address] = static_cast<std::uint16_t>(quantity);
                u.holding_written[address] = true;
            }
            // The log shows a coil as 1 or 0, not as the 0xFF00 on the wire.
            log_write(u, function, address, 1, function == 5 ? (quantity ? 1 : 0) : quantity,
                      arrived_mono, arrived_wall);
            for (int i = 0; i < 5; ++i) rsp[i] = req[i];
            return 5;
        }
        default: {  // 15 and 16
            // Both limits come to 246 data bytes: 1968 / 8 and 123 * 2.
            const unsigned limit = function == 15 ? 1968 : 123;
            const unsigned bytes = function == 15 ? (quantity + 7) / 8 : 2 * quantity;
            // The size test must stand before req[5] is read. The byte count has to match the
            // quantity, and that much data must be there: ten coils need a count of 2 and a
            // request of at least 8 bytes.
            if (quantity < 1 || quantity > limit || req.size() < 6 || req[5] != bytes ||
                req.size() < 6 + bytes)
                return exception(function, 3, rsp);
            if (address + quantity > table_points) return exception(function, 2, rsp);
            const std::uint8_t *data = req.data() + 6;
            for (unsigned i = 0; i < quantity; ++i) {
                const unsigned a = address + i;
                if (function == 15) {
                    u.coils[a] = (data[i / 8] >> (i % 8)) & 1;
                    u.coils_written[a] = true;
                } else {
                    u.holding[a] = get_u16(data + 2 * i);
                    u.holding_written[a] = true;
                }
            }
            // Only the first value of a multiple write is logged, beside its quantity.
            const unsigned first = function == 15 ? data[0] & 1u : get_u16(data);
            log_write(u, function, address, quantity, first, arrived_mono, arrived_wall);
            // The answer repeats the code, address and quantity, without the data.
            for (int i = 0; i < 5; ++i) rsp[i] = req[i];
            return 5;
        }
    }
}

void line_units::log_write(const unit_state &u, unsigned function, unsigned address,
                           unsigned quantity, unsigned value, nanos mono, nanos wall) {
    // A full log loses only the record; the write itself has already taken effect.
    if (writes_.size() >= max_writes_kept) {
        ++writes_dropped_;
        return;
    }
    writes_.push_back({u.spec.id, function, address, quantity, value, mono, wall});
}

// Builds bare JSON members without outer braces or a trailing comma, so the caller can close the
// object. A unit nobody has asked since the last reset still appears, with an empty requests
// object.
std::string line_units::stats_members() const {
    std::string out = "\"units\":{";
    char buf[256];
    bool first_unit = true;
    for (const unit_state &u : units_) {
        std::snprintf(buf, sizeof buf,
                      "%s\"%u\":{\"behaviour\":\"%s\",\"late_ms\":%d,\"answered\":%llu,"
                      "\"exceptions\":%llu,\"unanswered\":%llu,\"requests\":{",
                      first_unit ? "" : ",", u.spec.id, behaviour_name(u.spec.how), u.spec.late_ms,
                      static_cast<unsigned long long>(u.answered),
                      static_cast<unsigned long long>(u.exceptions),
                      static_cast<unsigned long long>(u.unanswered));
        out += buf;
        first_unit = false;
        bool first_fc = true;
        for (const auto &[function, count] : u.requests) {
            std::snprintf(buf, sizeof buf, "%s\"%u\":%llu", first_fc ? "" : ",", function,
                          static_cast<unsigned long long>(count));
            out += buf;
            first_fc = false;
        }
        out += "}}";
    }
    std::snprintf(buf, sizeof buf, "},\"unknown_unit_requests\":%llu,\"writes_dropped\":%llu,",
                  static_cast<unsigned long long>(unknown_unit_requests_),
                  static_cast<unsigned long long>(writes_dropped_));
    out += buf;
    out += "\"writes\":[";
    for (std::size_t i = 0; i < writes_.size(); ++i) {
        const write_seen &w = writes_[i];
        std::snprintf(buf, sizeof buf,
                      "%s{\"unit\":%u,\"fc\":%u,\"address\":%u,\"quantity\":%u,\"value\":%u,"
                      "\"mono_ns\":%lld,\"wall_ns\":%lld}",
                      i ? "," : "", w.unit, w.function, w.address, w.quantity, w.value,
                      static_cast<long long>(w.mono_ns), static_cast<long long>(w.wall_ns));
        out += buf;
    }
    out += "]";
    return out;
}

// Clears counts and the write log only. Written coils and registers and the start time stay, so
// the values a master reads do not jump at a reset.
void line_units::reset() {
    for (unit_state &u : units_) {
        u.requests.clear();
        u.answered = u.exceptions = u.unanswered = 0;
    }
    unknown_unit_requests_ = writes_dropped_ = 0;
    writes_.clear();
}

}  // namespace bench::line
