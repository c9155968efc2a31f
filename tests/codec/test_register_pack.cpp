// The one register packer of the writes: the registers a value becomes in
// the entry's word order and nibble swap, and the log lines that show it, in
// the write thread's form and in the array fill's "(pre)" form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/register_pack.h"
#include "tests/support/entries.h"
#include "tests/support/log_capture.h"

namespace {

using namespace dravink::test;
using dravink::entry_line;
using dravink::pack_registers;
using dravink::register_pack;

mbwrite_value value_of(std::uint64_t bits) {
    mbwrite_value v{};
    v.u64 = bits;
    return v;
}

std::vector<std::uint16_t> regs_of(const register_pack &p) {
    return std::vector<std::uint16_t>(p.regs, p.regs + p.quantity);
}

TEST(RegisterPack, ValuesAndTheirLogLinesInBothForms) {
    auto e = make_entry(16, LONG, LONG, 2);
    e->mbdevice.is_tcp = 1;
    dravink::text_set(e->mbdevice.ip, "10.0.0.5");
    e->mbdevice.slave_id = 3;
    e->address = 40;
    e->word_order = DWORD;

    // A 64-bit type in two registers: its low half goes, reordered; the log
    // shows the whole slot with the reordered half.
    const register_pack two = pack_registers(*e, 2, LONG, value_of(0x1122334455667788));
    EXPECT_EQ(regs_of(two), (std::vector<std::uint16_t>{0x5566, 0x7788}));
    // An Integer in four registers is widened with its sign.
    mbwrite_value minus_two{};
    minus_two.i32 = -2;
    e->word_order = NONE;
    const register_pack four = pack_registers(*e, 4, INT, minus_two);
    EXPECT_EQ(regs_of(four), (std::vector<std::uint16_t>{0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF}));
    // One register of a Float is the upper half of the single.
    mbwrite_value half{};
    half.f32 = 12.5f;
    const register_pack one = pack_registers(*e, 1, FLOAT, half);
    EXPECT_EQ(regs_of(one), (std::vector<std::uint16_t>{0x4148}));
    // A Boolean is never wider than one register.
    EXPECT_EQ(pack_registers(*e, 2, BOOL, value_of(1)).quantity, 0);
    EXPECT_EQ(pack_registers(*e, 3, INT, value_of(1)).quantity, 0);

    const temp_dir dir;
    std::vector<std::string> logged;
    {
        const log_capture log(dir);
        log_packed(*e, entry_line::device, LONG, two);
        log_packed(*e, entry_line::pre, INT, four);
        // The "(pre)" form shows the ip field even for a serial device.
        e->mbdevice.is_tcp = 0;
        dravink::text_set(e->mbdevice.port_name, "Expansion Port1");
        log_packed(*e, entry_line::pre, FLOAT, one);
        log_packed(*e, entry_line::device, FLOAT, one);
        logged = log.messages();
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "[modbus] 10.0.0.5: id=3, fc=16, address=40, "
                          "data=1234605617009153382(0x55667788->0x1122334477885566)",
                          "[modbus] 10.0.0.5:(pre) id=3, fc=16, address=40, "
                          "data=-2(0xfffffffffffffffe->0xfffffffffffffffe)",
                          "[modbus] 10.0.0.5:(pre) id=3, fc=16, address=40, data=0x4148->0x4148",
                          "[modbus] Expansion Port1: id=3, fc=16, address=40, data=0x4148->0x4148",
                      }));
}

}  // namespace
