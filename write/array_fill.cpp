#include "write/array_fill.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "codec/register_pack.h"
#include "codec/word_order.h"
#include "mapping/mapdata.h"

using dravink::entry_line;
using dravink::entry_log;
using dravink::wr_element;

namespace {

constexpr int MAX_TEXT_REGISTERS = 32;

// Whether bytes [offset, offset + size) lie inside the buffer.
bool fits(std::size_t offset, std::size_t size) {
    // The first test keeps the subtraction from wrapping below zero; a sum of offset and size
    // could itself wrap and pass.
    return offset <= MBWRITE_ARRAY_SIZE && size <= MBWRITE_ARRAY_SIZE - offset;
}

int fill_text(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    // A length of 0 or less stores no bytes, yet the element still counts as placed.
    const int q = std::clamp(e.data_length, 0, MAX_TEXT_REGISTERS);
    const auto size = static_cast<std::size_t>(2 * q);
    if (!fits(size * i, size)) return -1;
    // One byte more than the largest run keeps the log's text terminated.
    char regs[2 * MAX_TEXT_REGISTERS + 1] = {};
    std::memcpy(regs, el.value.text, size);
    // Reordering works on the local copy, so data receives finished bytes only and the log line
    // shows the text as reordered.
    dravink::reorder_text(e, regs, q);
    std::memcpy(data.data() + size * i, regs, size);
    entry_log(e, entry_line::pre, "qty=%d, data(string)=%s", q, regs);
    return 0;
}

// A number in slot i of the buffer, the slots being as wide as the entry's
// registers per value.
int fill_number(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    const dravink::register_pack p = dravink::pack_registers(e, e.data_length, el.type, el.value);
    if (p.quantity == 0) return -1;
    // The width follows the packed quantity: 2 registers make 4 bytes, so element 3 fills bytes 12
    // to 15.
    const auto size = 2 * static_cast<std::size_t>(p.quantity);
    if (!fits(size * i, size)) return -1;
    std::memcpy(data.data() + size * i, p.regs, size);
    dravink::log_packed(e, entry_line::pre, el.type, p);
    return 0;
}

int fill_coil(const mapdata_entry &e, wr_data data, std::size_t i, const wr_element &el) {
    if (el.type == DATA_TYPE_STRING) {
        DLOG_WARN("[modbus] %s: (Incorrect FC)(pre) id=%d, fc=%d, address=%d, data(string)=%s",
                  e.mbdevice.ip, static_cast<int>(e.mbdevice.slave_id), static_cast<int>(e.fc),
                  e.address, el.value.text);
        return 0;
    }
    if (!fits(i, 1)) return -1;
    data[i] = dravink::coil_state(el.type, el.value);
    entry_log(e, entry_line::pre, "data=0x%x", data[i]);
    return 0;
}

}  // namespace

int wrDataFill(const mapdata_entry *entry, wr_data data, std::size_t index,
               const wr_element &element) noexcept {
    if (!entry) return -1;
    if (entry->fc == 16)
        return element.type == DATA_TYPE_STRING ? fill_text(*entry, data, index, element)
                                                : fill_number(*entry, data, index, element);
    if (entry->fc == 15) return fill_coil(*entry, data, index, element);
    return -1;
}
