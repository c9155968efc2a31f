/*
 * Turns a value to be written into register contents, and describes it for the log. The register
 * count picks a 16, 32 or 64-bit form of the value, which is then reordered for the entry and
 * stored along with its state before and after. The log functions read that stored result, so
 * packing has to come first. Coils take a separate path that reduces a value to 0 or 1, and a
 * range function tells which integers a given register count takes.
 */
#include "codec/register_pack.h"

#include <bit>
#include <cstring>

#include "codec/word_order.h"

namespace dravink {

namespace {

// The 16-bit value of a one-register write: the low half of an integer, the
// upper half of a float (a one-register float is a truncated single), and
// 0 or 1 for a Boolean sent to a register.
std::uint16_t value16(std::int32_t type, const mbwrite_value &v) {
    switch (type) {
        case DATA_TYPE_BOOLEAN:
            return v.flag ? 1 : 0;
        case DATA_TYPE_FLOAT:
            // 1.0 is 0x3F800000 as a single, so the register gets 0x3F80.
            return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(v.f32) >> 16);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            // The upper bits are dropped without notice: 70000 (0x11170) becomes 0x1170.
            // integer_register_range gives the limits that exclude this.
            return static_cast<std::uint16_t>(v.u32);
        default:
            return static_cast<std::uint16_t>(v.u64);
    }
}

// The low 32 bits of the value slot.
std::uint32_t value32(std::int32_t type, const mbwrite_value &v) {
    // A Boolean never gets here, since pack_registers sends it to value16 or nowhere.
    switch (type) {
        case DATA_TYPE_FLOAT:
            return std::bit_cast<std::uint32_t>(v.f32);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return v.u32;
        default:
            return static_cast<std::uint32_t>(v.u64);
    }
}

// The value widened to 64 bits by its own type.
std::uint64_t value64(std::int32_t type, const mbwrite_value &v) {
    switch (type) {
        case DATA_TYPE_INTEGER:
            // Going through the signed 64-bit type repeats the sign: -1 becomes sixteen F digits,
            // whereas the unsigned 0xFFFFFFFF keeps a zero upper half.
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(v.i32));
        case DATA_TYPE_UNSIGNED_INTEGER:
            return v.u32;
        case DATA_TYPE_FLOAT:
            // The number is widened, not its bits: 1.5 becomes the double 0x3FF8000000000000.
            return std::bit_cast<std::uint64_t>(static_cast<double>(v.f32));
        default:
            return v.u64;
    }
}

// A 64-bit type.
bool is_wide(std::int32_t type) {
    const dravink::data_type_info *t = dravink::data_type_of(type);
    // An unknown type has no table row and counts as not wide.
    return t && t->registers == 4;
}

// Reorders value as the entry asks and lays it out as registers, least
// significant word first.
template <typename T>
void pack(const mapdata_entry &e, T value, register_pack &p) {
    // Must be taken before the reordering, which changes value in place. The size of T sets the
    // register count, so the return type of the helper that made the value decides it: two bytes
    // give 1, four give 2, eight give 4.
    p.before = value;
    reorder_value(&e, &value, sizeof value);
    p.after = value;
    std::memcpy(p.regs, &value, sizeof value);
    p.quantity = static_cast<int>(sizeof value / 2);
}

// The number printed is the one after reordering, so it can differ from the value requested; the
// hex pair shows both states.
void log_two(const mapdata_entry &e, entry_line form, std::int32_t type, const register_pack &p) {
    const auto before = static_cast<std::uint32_t>(p.before);
    const auto after = static_cast<std::uint32_t>(p.after);
    switch (type) {
        case DATA_TYPE_INTEGER:
            entry_log(e, form, "data=%d(0x%08x->0x%08x)", static_cast<std::int32_t>(after), before,
                      after);
            break;
        case DATA_TYPE_UNSIGNED_INTEGER:
            entry_log(e, form, "data=%u(0x%08x->0x%08x)", after, before, after);
            break;
        case DATA_TYPE_FLOAT:
            entry_log(e, form, "data=%f(0x%08x->0x%08x)",
                      static_cast<double>(std::bit_cast<float>(after)), before, after);
            break;
        case DATA_TYPE_LONG_INTEGER:
            // Uses the full p.after, whose upper half pack_registers has put back. For -2 left in
            // its order, the low half 0xFFFFFFFE regains its upper F digits and prints as -2 where
            // long has 64 bits.
            entry_log(e, form, "data=%ld(0x%08x->0x%lx)", static_cast<long>(p.after), before,
                      static_cast<unsigned long>(p.after));
            break;
        default:
            entry_log(e, form, "data=%lu(0x%08x->0x%lx)", static_cast<unsigned long>(p.after),
                      before, static_cast<unsigned long>(p.after));
            break;
    }
}

// Unlike with two registers, a 32-bit integer shares the long format and a float prints as a
// double, because value64 has already widened them.
void log_four(const mapdata_entry &e, entry_line form, std::int32_t type, const register_pack &p) {
    const auto before = static_cast<unsigned long>(p.before);
    const auto after = static_cast<unsigned long>(p.after);
    switch (type) {
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
            entry_log(e, form, "data=%ld(0x%lx->0x%lx)", static_cast<long>(p.after), before, after);
            break;
        case DATA_TYPE_FLOAT:
            entry_log(e, form, "data=%lf(0x%lx->0x%lx)", std::bit_cast<double>(p.after), before,
                      after);
            break;
        default:
            entry_log(e, form, "data=%lu(0x%lx->0x%lx)", after, before, after);
            break;
    }
}

}  // namespace

// Whatever is not zero switches the coil on: 0.5 and NaN give 1, negative zero gives 0. The 64-bit
// types are compared whole, so 0x100000000 gives 1 although its low half is 0.
std::uint8_t coil_state(std::int32_t type, const mbwrite_value &v) noexcept {
    switch (type) {
        case DATA_TYPE_BOOLEAN:
            return v.flag ? 1 : 0;
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return v.u32 != 0;
        case DATA_TYPE_FLOAT:
            return v.f32 != 0.0f;
        default:
            return v.u64 != 0;
    }
}

// Types other than the four integers, and counts other than 1, 2 and 4, have no range.
std::optional<register_range> integer_register_range(std::int32_t type, int registers) noexcept {
    constexpr std::int64_t i16_min = INT16_MIN, i32_min = INT32_MIN, i64_min = INT64_MIN;
    constexpr std::uint64_t u16_max = UINT16_MAX, u32_max = UINT32_MAX, u64_max = UINT64_MAX;
    switch (type) {
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
        case DATA_TYPE_UNSIGNED_LONG_INTEGER:
            break;
        default:
            return std::nullopt;
    }
    switch (registers) {
        case 1:
            // One or two registers take the signed and the unsigned range together, whatever the
            // type, as the bits do not say which is meant: -1 and 65535 both end up as 0xFFFF.
            return register_range{i16_min, u16_max};
        case 2:
            return register_range{i32_min, u32_max};
        case 4:
            // Here the type matters: value64 widens the 32-bit types from their 32-bit slot, so
            // four registers give them no more range.
            if (type == DATA_TYPE_INTEGER) return register_range{i32_min, INT32_MAX};
            if (type == DATA_TYPE_UNSIGNED_INTEGER) return register_range{0, u32_max};
            return register_range{i64_min, u64_max};
        default:
            return std::nullopt;
    }
}

// A combination without a branch, such as a Boolean for two registers or a count of 3, returns the
// pack as it was constructed.
register_pack pack_registers(const mapdata_entry &e, int registers, std::int32_t type,
                             const mbwrite_value &v) noexcept {
    register_pack p;
    const bool boolean = type == DATA_TYPE_BOOLEAN;
    if (registers == 1) {
        pack(e, value16(type, v), p);
    } else if (registers == 2 && !boolean) {
        pack(e, value32(type, v), p);
        // The 64-bit types keep their upper half in the log's view of the slot.
        if (is_wide(type)) p.after |= v.u64 & 0xFFFFFFFF00000000ull;
    } else if (registers == 4 && !boolean) {
        pack(e, value64(type, v), p);
    }
    return p;
}

void log_packed(const mapdata_entry &e, entry_line form, std::int32_t type,
                const register_pack &p) noexcept {
    // Goes by the quantity that was packed, not by the entry; a quantity other than 1, 2 or 4 logs
    // nothing.
    switch (p.quantity) {
        case 1:
            entry_log(e, form, "data=0x%04x->0x%04x", static_cast<unsigned>(p.before),
                      static_cast<unsigned>(p.after));
            break;
        case 2:
            log_two(e, form, type, p);
            break;
        case 4:
            log_four(e, form, type, p);
            break;
        default:
            break;
    }
}

}  // namespace dravink
