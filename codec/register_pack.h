// How one value of a write goes into the registers (or the coil) of a
// mapping entry: the one packer of the single-value write plan
// (engine/mbwrite_plan.h) and of the array fill (write/array_fill.h), so both
// send a value alike, and the log lines that show what was packed.
//
// Pure but for the log; reads the entry's configuration only. Any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/entry_log.h"
#include "codec/write_value.h"

namespace dravink {

// The coil state a value asks for: a Boolean's own 0 or 1; any other type
// switches the coil on when it is not zero.
std::uint8_t coil_state(std::int32_t type, const mbwrite_value &v) noexcept;

struct register_pack {
    int quantity = 0;            // 1, 2 or 4 registers; 0: the value is not packed
    std::uint16_t regs[4] = {};  // host order, R0 first
    std::uint64_t before = 0;    // the value before word order and nibble swap
    std::uint64_t after = 0;     // and after (a 64-bit type in two registers keeps its
                                 // upper half here, as the log line shows it)
};

// A number packed into `registers` registers of entry e: 1 takes the low 16
// bits (a Float's upper half, a Boolean 0 or 1), 2 the low 32 bits, 4 the
// value widened to 64 bits by its own type (a Float as a double); then the
// entry's word order and nibble swap. Not packed: a Boolean in 2 or 4
// registers (a Boolean is a single coil or register value), any other count.
register_pack pack_registers(const mapdata_entry &e, int registers, std::int32_t type,
                             const mbwrite_value &v) noexcept;

// The integers that a value of an integer data type, packed into `registers`
// registers, reaches the device as: the registers then hold it in their
// signed or their unsigned reading. One register holds -32768 to 65535, two
// -2^31 to 2^32-1, four -2^63 to 2^64-1; the 32-bit types carry no more
// than 32 bits, and in four registers Integer is widened with its sign
// (-2^31 to 2^31-1) and Unsigned-Integer with zeros (0 to 2^32-1). None for
// the other types and counts, whose values are not integers or not packed.
struct register_range {
    std::int64_t low = 0;
    std::uint64_t high = 0;
};
std::optional<register_range> integer_register_range(std::int32_t type, int registers) noexcept;

// The log line of a packed number, in the given form: "data=0x%04x->0x%04x"
// for one register; for two and four the value by its type, then its bits
// before and after ("data=%d(0x%08x->0x%08x)", "data=%lf(0x%lx->0x%lx)", ...).
void log_packed(const mapdata_entry &e, entry_line form, std::int32_t type,
                const register_pack &p) noexcept;

}  // namespace dravink
