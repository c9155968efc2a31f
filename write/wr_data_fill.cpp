/*
 * Places one element of an array write into the byte buffer of a multiple-write request. The
 * entry's function code chooses between registers (16) and coils (15); for registers, the element
 * type and data_length then choose the slot width. A number is first converted to that width, then
 * reordered as the entry asks, then copied to slot index, and the value before and after is
 * logged. Slots are laid end to end from the start of the buffer, so all elements of one write
 * must use the same entry settings. A result of -1 means that nothing was placed.
 */
#include "write/wr_data_fill.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "mapping/mapdata.h"
#include "publish/word_order.h"

using dravink::wr_element;

// The beginning every "(pre)" line shares: device address, unit, fc, address.
#define PRE_LOG(e, fmt, ...)                                                             \
    DLOG("[modbus] %s:(pre) id=%d, fc=%d, address=%d, " fmt, (e).mbdevice.ip,            \
         static_cast<int>((e).mbdevice.slave_id), static_cast<int>((e).fc), (e).address, \
         __VA_ARGS__)

namespace {

// Upper limit of registers per text element; it also sizes the local buffer in fill_text.
constexpr int MAX_TEXT_REGISTERS = 32;

// Whether bytes [offset, offset + size) lie inside the buffer.
bool fits(std::size_t offset, std::size_t size) {
    // Subtracting after the first test avoids computing offset + size, which could wrap around and
    // pass as a small number.
    return offset <= MBWRITE_ARRAY_SIZE && size <= MBWRITE_ARRAY_SIZE - offset;
}

std::uint16_t value16(const wr_element &el) {
    switch (el.type) {
        case DATA_TYPE_BOOLEAN:
            return el.value.flag ? 1 : 0;
        // For example, 1.0f has the bits 0x3F800000, so the register receives 0x3F80.
        case DATA_TYPE_FLOAT:
            // A one-register float is the upper half of a single.
            return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(el.value.f32) >> 16);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            // Keeps the low 16 bits: 0x12345678 gives 0x5678, and -1 gives 0xFFFF.
            return static_cast<std::uint16_t>(el.value.u32);
        default:
            return static_cast<std::uint16_t>(el.value.u64);
    }
}

// Booleans would land in the default case, but fill_registers turns them away before any
// two-register fill.
std::uint32_t value32(const wr_element &el) {
    switch (el.type) {
        case DATA_TYPE_FLOAT:
            return std::bit_cast<std::uint32_t>(el.value.f32);
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return el.value.u32;
        default:
            // Only the low half of a 64-bit value goes into two registers.
            return static_cast<std::uint32_t>(el.value.u64);
    }
}

std::uint64_t value64(const wr_element &el) {
    switch (el.type) {
        case DATA_TYPE_INTEGER:
            // Widening through int64_t repeats the sign: -2 becomes 0xFFFFFFFFFFFFFFFE. The
            // unsigned case below fills with zeros instead.
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(el.value.i32));
        case DATA_TYPE_UNSIGNED_INTEGER:
            return el.value.u32;
        case DATA_TYPE_FLOAT:
            // Four registers hold a double, so the single is converted by value before its bits
            // are taken: 1.0f gives 0x3FF0000000000000.
            return std::bit_cast<std::uint64_t>(static_cast<double>(el.value.f32));
        default:
            return el.value.u64;
    }
}

bool nonzero(const wr_element &el) {
    switch (el.type) {
        case DATA_TYPE_BOOLEAN:
            return el.value.flag != 0;
        case DATA_TYPE_FLOAT:
            // Compared as a number, not as bits: 0.5 counts as nonzero, while -0.0 counts as zero
            // although its sign bit is set.
            return el.value.f32 != 0.0f;
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_UNSIGNED_INTEGER:
            return el.value.u32 != 0;
        default:
            return el.value.u64 != 0;
    }
}

int fill_text(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    // For a text, data_length is its register count. 40 is cut to 32 registers (64 bytes); zero or
    // less gives an empty slot, which places no bytes.
    const int q = std::clamp(e.data_length, 0, MAX_TEXT_REGISTERS);
    const auto size = static_cast<std::size_t>(2 * q);
    // Slot i starts at size * i: with 4 registers, slot 2 covers bytes 16 to 23.
    if (!fits(size * i, size)) return -1;
    // One byte more than the largest run keeps the log's text terminated.
    char regs[2 * MAX_TEXT_REGISTERS + 1] = {};
    // Copies the full slot whatever the text's length, so el.value.text must have size readable
    // bytes, at most 64. The swaps below then work on this copy and leave the element alone.
    std::memcpy(regs, el.value.text, size);
    if (e.word_order == WORD_ORDER_WORD) swap_register_bytes(regs, q);
    if (e.nibble_swap) swap_nibbles(regs, 2 * q);
    std::memcpy(data.data() + size * i, regs, size);
    // Shows the text after the swaps, up to its first NUL.
    PRE_LOG(e, "qty=%d, data(string)=%s", q, regs);
    return 0;
}

// Puts v, reordered as the entry's word order and nibble swap ask, into
// slot i of the buffer (slots of sizeof(T) bytes) and returns what was put
// there; nothing when the slot lies outside the buffer.
template <typename T>
std::optional<T> place(const mapdata_entry &e, wr_data data, std::size_t i, T v) {
    // With a 32-bit T, slot 3 covers bytes 12 to 15. A slot that would only partly fit is refused
    // whole.
    if (!fits(sizeof v * i, sizeof v)) return std::nullopt;
    // v is a by-value parameter, so reordering it in place leaves the caller's original intact for
    // the before and after log.
    reorder_value(&e, &v, sizeof v);
    std::memcpy(data.data() + sizeof v * i, &v, sizeof v);
    return v;
}

int fill_one(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    const std::uint16_t before = value16(el);
    const std::optional<std::uint16_t> v = place(e, data, i, before);
    if (!v) return -1;
    PRE_LOG(e, "data=0x%04x->0x%04x", before, *v);
    return 0;
}

// The decimal number is made from the reordered bits, so it differs from the received value
// whenever the entry's order moves bytes. The first hex number is the value before reordering.
void log_two(const mapdata_entry &e, const wr_element &el, std::uint32_t before,
             std::uint32_t after) {
    // The 64-bit types show their whole slot, its low half reordered.
    const std::uint64_t slot = (el.value.u64 & 0xFFFFFFFF00000000ull) | after;
    // For example, a slot of 0x1122334455667788 whose low half was reordered to 0x77885566 is
    // shown as 0x1122334477885566. The 32-bit cases use after alone.
    switch (el.type) {
        case DATA_TYPE_INTEGER:
            PRE_LOG(e, "data=%d(0x%08x->0x%08x)", static_cast<std::int32_t>(after), before, after);
            break;
        case DATA_TYPE_UNSIGNED_INTEGER:
            PRE_LOG(e, "data=%u(0x%08x->0x%08x)", after, before, after);
            break;
        case DATA_TYPE_FLOAT:
            PRE_LOG(e, "data=%f(0x%08x->0x%08x)", static_cast<double>(std::bit_cast<float>(after)),
                    before, after);
            break;
        case DATA_TYPE_LONG_INTEGER:
            PRE_LOG(e, "data=%ld(0x%08x->0x%lx)", static_cast<long>(slot), before,
                    static_cast<unsigned long>(slot));
            break;
        default:
            PRE_LOG(e, "data=%lu(0x%08x->0x%lx)", static_cast<unsigned long>(slot), before,
                    static_cast<unsigned long>(slot));
            break;
    }
}

int fill_two(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    const std::uint32_t before = value32(el);
    const std::optional<std::uint32_t> v = place(e, data, i, before);
    if (!v) return -1;
    log_two(e, el, before, *v);
    return 0;
}

int fill_four(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    const std::uint64_t before = value64(el);
    const std::optional<std::uint64_t> placed = place(e, data, i, before);
    if (!placed) return -1;
    const std::uint64_t v = *placed;
    const auto b = static_cast<unsigned long>(before);
    const auto a = static_cast<unsigned long>(v);
    // Both signed types share a format because value64 has already widened the 32-bit one; a float
    // is shown as the double it became.
    switch (el.type) {
        case DATA_TYPE_INTEGER:
        case DATA_TYPE_LONG_INTEGER:
            PRE_LOG(e, "data=%ld(0x%lx->0x%lx)", static_cast<long>(v), b, a);
            break;
        case DATA_TYPE_FLOAT:
            PRE_LOG(e, "data=%lf(0x%lx->0x%lx)", std::bit_cast<double>(v), b, a);
            break;
        default:
            PRE_LOG(e, "data=%lu(0x%lx->0x%lx)", a, b, a);
            break;
    }
    return 0;
}

int fill_registers(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    // Must come before the switch: a text may have any length, while numbers accept only 1, 2 or 4
    // registers.
    if (el.type == DATA_TYPE_STRING) return fill_text(e, data, i, el);
    // A Boolean is a single coil or register value, never wider.
    const bool boolean = el.type == DATA_TYPE_BOOLEAN;
    switch (e.data_length) {
        case 1:
            return fill_one(e, data, i, el);
        case 2:
            return boolean ? -1 : fill_two(e, data, i, el);
        case 4:
            return boolean ? -1 : fill_four(e, data, i, el);
        default:
            return -1;
    }
}

int fill_coil(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    // A text has no coil form: it is only logged, data stays as it was, and the caller still gets
    // 0.
    if (el.type == DATA_TYPE_STRING) {
        DLOG("[modbus] %s: (Incorrect FC)(pre) id=%d, fc=%d, address=%d, data(string)=%s",
             e.mbdevice.ip, static_cast<int>(e.mbdevice.slave_id), static_cast<int>(e.fc),
             e.address, el.value.text);
        return 0;
    }
    // Each coil takes one whole byte of the buffer, so the index is also the byte offset.
    if (!fits(i, 1)) return -1;
    // A coil holds one bit: any value other than zero switches it on.
    data[i] = nonzero(el) ? 1 : 0;
    PRE_LOG(e, "data=0x%x", data[i]);
    return 0;
}

}  // namespace

int wrDataFill(const mapdata_entry *entry, wr_data data, std::size_t index,
               const wr_element &element) noexcept {
    if (!entry) return -1;
    // Function codes other than 16 and 15, the single writes 5 and 6 among them, return -1.
    if (entry->fc == 16) return fill_registers(*entry, data, index, element);
    if (entry->fc == 15) return fill_coil(*entry, data, index, element);
    return -1;
}
