#include "engine/mbread_store.h"

#include <cstring>

#include "codec/entry_log.h"
#include "codec/word_order.h"
#include "engine/entry_snapshot.h"
#include "engine/mbdevice.h"
#include "modbus/modbus.h"

using dravink::entry_line;
using dravink::entry_log;

namespace {

bool differs(const void *a, const void *b, std::size_t size) {
    return std::memcmp(a, b, size) != 0;
}

mbread_result store_bit(mapdata_entry &e, const std::uint8_t *items) {
    const std::uint8_t v = items[0];
    const bool changed = v != e.raw[0];
    dravink::entry_store_raw(e, &v, 1);
    if (changed) entry_log(e, entry_line::device, "data=0x%x", v);
    return {true, changed};
}

mbread_result store_bits(mapdata_entry &e, const std::uint8_t *items, int n) {
    const auto size = static_cast<std::size_t>(n);
    const bool changed = differs(items, e.raw_array.data(), size);
    if (changed) {
        dravink::entry_store_raw_array(e, items, size);
        entry_log(e, entry_line::device, "datalen=%u bits", static_cast<unsigned>(n));
    }
    return {true, changed};
}

mbread_result store_registers(mapdata_entry &e, const std::uint16_t *regs, int n) {
    const auto size = 2 * static_cast<std::size_t>(n);
    const bool changed = differs(regs, e.raw_array.data(), size);
    if (changed) {
        dravink::entry_store_raw_array(e, regs, size);
        entry_log(e, entry_line::device, "datalen=%u bytes", static_cast<unsigned>(size));
    }
    return {true, changed};
}

// One number of 1, 2 or 4 registers: R0 is the lowest word of the value as
// read, which then takes the entry's word order and nibble swap.
template <typename T>
mbread_result store_number(mapdata_entry &e, const std::uint16_t *regs) {
    T read;
    std::memcpy(&read, regs, sizeof read);
    T value = read;
    reorder_value(&e, &value, sizeof value);
    const bool changed = differs(&value, e.raw, sizeof value);
    dravink::entry_store_raw(e, &value, sizeof value);
    if (changed) {
        if constexpr (sizeof(T) == 2)
            entry_log(e, entry_line::device, "data=0x%04x->0x%04x", read, value);
        else if constexpr (sizeof(T) == 4)
            entry_log(e, entry_line::device, "data=0x%08x->0x%08x", read, value);
        else
            entry_log(e, entry_line::device, "data=0x%lx->0x%lx", read, value);
    }
    return {true, changed};
}

mbread_result store_text(mapdata_entry &e, std::uint16_t *regs, int n) {
    if (n > MBREAD_TEXT_MAX_REGISTERS) {
        entry_log_at(dravink::log_level::error, e, entry_line::device, "qty=%d, (Error QTY,>%d)", n,
                     MBREAD_TEXT_MAX_REGISTERS);
        return {false, false};
    }
    // Registers arrive in host order; under Word they are put back into the
    // order of the bytes on the wire.
    dravink::reorder_text(e, regs, n);
    const bool changed = differs(regs, e.raw, 2 * static_cast<std::size_t>(n));
    // The whole value is rewritten, so a shorter text leaves nothing behind;
    // the read buffer is zero beyond the registers read.
    dravink::entry_store_raw(e, regs, MAPDATA_VALUE_SIZE);
    if (changed)
        entry_log(e, entry_line::device, "qty=%d, data=(string)%s", n,
                  reinterpret_cast<const char *>(e.raw));
    return {true, changed};
}

}  // namespace

mbread_result mbread_store(mapdata_entry &e, std::uint16_t *buf, int n) noexcept {
    const auto *items = reinterpret_cast<const std::uint8_t *>(buf);
    if (e.fc == 1 || e.fc == 2) return e.count > 1 ? store_bits(e, items, n) : store_bit(e, items);
    if (e.count > 1) return store_registers(e, buf, n);
    // Any other length is text: data_length 3 compares 3 registers, 6 bytes.
    switch (e.data_length) {
        case 1:
            return store_number<std::uint16_t>(e, buf);
        case 2:
            return store_number<std::uint32_t>(e, buf);
        case 4:
            return store_number<std::uint64_t>(e, buf);
        default:
            return store_text(e, buf, n);
    }
}

int mbread_quantity(const mapdata_entry &e) noexcept {
    // Stops the build if the library's limits ever differ from these two.
    static_assert(MODBUS_MAX_READ_BITS == 2000 && MODBUS_MAX_READ_REGISTERS == 125);
    return static_cast<int>(mapdata_read_items(e));
}
