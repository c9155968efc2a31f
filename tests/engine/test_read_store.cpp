// Storing a successful read: what goes into raw / raw_array, whether it
// counts as a change, and the change log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/mbread_store.h"
#include "tests/engine/engine_support.h"

namespace {

using dravink::test::log_capture;
using dravink::test::temp_dir;

// Runs mbread_store on one hand-built entry and checks the value or array left in the entry, the
// stored and changed flags that come back, and the log lines. store and store_items place the
// test's data at the start of a zeroed buffer and pass it on with e_, so no connection or poll
// thread is involved. Entry and log last for one test, so a later store in the same test is
// compared with what the earlier one left behind.
class ReadStore : public ::testing::Test {
  protected:
    ReadStore() : log_(dir_) {
        std::strcpy(e_.mbdevice.ip, "127.0.0.1");
        e_.mbdevice.is_tcp = 1;
        e_.mbdevice.slave_id = 7;
        e_.fc = 3;
        e_.address = 100;
        e_.count = 1;
    }
    // One read of the given registers (or items), through a 2000-byte buffer.
    mbread_result store(std::vector<std::uint16_t> regs) {
        std::uint16_t buf[1000] = {};
        // The copy counts bytes and the call below counts registers, hence the factor of two. More
        // than 1000 registers would run past buf.
        std::memcpy(buf, regs.data(), regs.size() * 2);
        return mbread_store(e_, buf, static_cast<int>(regs.size()));
    }
    mbread_result store_items(std::vector<std::uint8_t> items) {
        std::uint16_t buf[1000] = {};
        // Each item takes a whole byte, not a packed bit, so the size in bytes is also the item
        // count passed on.
        std::memcpy(buf, items.data(), items.size());
        return mbread_store(e_, buf, static_cast<int>(items.size()));
    }
    template <typename T>
    T raw_as() const {
        T v;
        // Copying the bytes avoids the alignment and aliasing rules that a cast of e_.raw to T
        // would break.
        std::memcpy(&v, e_.raw, sizeof v);
        return v;
    }

    // Must stay declared before log_, which is constructed from it: members are built in
    // declaration order.
    temp_dir dir_;
    log_capture log_;
    mapdata_entry e_{};
};

TEST_F(ReadStore, FirstZeroIsNoChangeThenChangesAreLogged) {
    e_.data_length = 1;
    // raw starts as zeros, so a first reading of 0 equals the held value and is neither a change
    // nor logged.
    EXPECT_FALSE(store({0}).changed);
    EXPECT_TRUE(log_.lines("data=").empty());
    const mbread_result r = store({0x1234});
    EXPECT_TRUE(r.stored);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(store({0x1234}).changed);
    const auto lines = log_.lines("data=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[modbus] 127.0.0.1: id=7, fc=3, address=100, data=0x1234->0x1234"),
              std::string::npos);
}

TEST_F(ReadStore, WordOrdersOfNumbers) {
    struct order_case {
        std::int32_t data_length;
        std::int32_t word_order;
        std::uint8_t nibble;
        std::vector<std::uint16_t> regs;
        std::uint64_t stored;
    };
    // With no word order the first register is the low half: 0xFFFE, 0xFFFF gives 0xFFFFFFFE.
    // Double word over four registers puts the first register of each pair high but keeps the
    // first pair in the low half, so 0x11223344 ends up below 0x55667788.
    const std::vector<order_case> cases = {
        {1, WORD_ORDER_WORD, 0, {0x12AB}, 0xAB12},
        {1, WORD_ORDER_NONE, 1, {0x12AB}, 0x21BA},
        {2, WORD_ORDER_NONE, 0, {0xFFFE, 0xFFFF}, 0xFFFFFFFE},
        {2, WORD_ORDER_DOUBLE_WORD, 0, {0x4148, 0x0000}, 0x41480000},
        {4, WORD_ORDER_DOUBLE_WORD, 0, {0x1122, 0x3344, 0x5566, 0x7788}, 0x5566778811223344},
        {4, WORD_ORDER_QUAD_WORD, 0, {0x1122, 0x3344, 0x5566, 0x7788}, 0x1122334455667788},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.data_length * 10 + c.word_order);
        // Clears the previous case's value, so that the change expected below is measured against
        // zero.
        std::memset(e_.raw, 0, sizeof e_.raw);
        e_.data_length = c.data_length;
        e_.word_order = c.word_order;
        e_.nibble_swap = c.nibble;
        EXPECT_TRUE(store(c.regs).changed);
        // Only the bits the entry's length covers are compared: 16 for one register, 32 for two,
        // 64 for four.
        EXPECT_EQ(raw_as<std::uint64_t>() & (c.data_length == 4   ? ~0ull
                                             : c.data_length == 2 ? 0xFFFFFFFFull
                                                                  : 0xFFFFull),
                  c.stored);
    }
    // Left of the arrow are the registers as received, first one lowest; right of it is the value
    // after the word order.
    EXPECT_EQ(log_.lines("data=0x7788556633441122->0x5566778811223344").size(), 1u);
}

TEST_F(ReadStore, TextUnderWordAndNone) {
    e_.data_length = 3;
    e_.word_order = WORD_ORDER_NONE;
    // Wire bytes "ABCDEF": registers 0x4142, 0x4344, 0x4546.
    EXPECT_TRUE(store({0x4142, 0x4344, 0x4546}).changed);
    // On a little-endian host register 0x4142 lies in memory as 0x42, 0x41, which reads "BA"; the
    // word order below swaps each pair back.
    EXPECT_STREQ(reinterpret_cast<const char *>(e_.raw), "BADCFE");
    e_.word_order = WORD_ORDER_WORD;
    EXPECT_TRUE(store({0x4142, 0x4344, 0x4546}).changed);
    EXPECT_STREQ(reinterpret_cast<const char *>(e_.raw), "ABCDEF");
    EXPECT_EQ(log_.lines(R"(qty=3, data=\(string\)ABCDEF$)").size(), 1u);
    // A shorter text leaves nothing of the longer one behind.
    e_.data_length = 5;
    EXPECT_TRUE(store({0x4142, 0, 0, 0, 0}).changed);
    EXPECT_STREQ(reinterpret_cast<const char *>(e_.raw), "AB");
}

TEST_F(ReadStore, TextAboveThirtyTwoRegistersIsNotStored) {
    e_.data_length = 40;
    const mbread_result r = store(std::vector<std::uint16_t>(40, 0x4141));
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(e_.raw[0], 0);
    EXPECT_EQ(log_.lines(R"(id=7, fc=3, address=100, qty=40, \(Error QTY,>32\))").size(), 1u);
}

TEST_F(ReadStore, CoilsSingleAndArray) {
    e_.fc = 1;
    e_.data_length = 4;  // only the first item counts for a single coil
    // The zero in front decides; the three ones behind it must not count as a change.
    EXPECT_FALSE(store_items({0, 1, 1, 1}).changed);
    EXPECT_TRUE(store_items({1, 0, 0, 0}).changed);
    EXPECT_EQ(e_.raw[0], 1);
    EXPECT_EQ(log_.lines("data=0x1$").size(), 1u);

    e_.data_length = 1;
    e_.count = 5;
    // With a count above 1 the items go to raw_array, one byte each, and the log gives only their
    // number.
    EXPECT_TRUE(store_items({1, 0, 1, 0, 1}).changed);
    EXPECT_FALSE(store_items({1, 0, 1, 0, 1}).changed);
    EXPECT_EQ(std::vector<std::uint8_t>(e_.raw_array.data(), e_.raw_array.data() + 5),
              (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
    EXPECT_EQ(log_.lines("datalen=5 bits$").size(), 1u);
}

TEST_F(ReadStore, RegisterArraysKeepTheRegistersAsReceived) {
    e_.data_length = 2;
    e_.count = 2;
    e_.word_order = WORD_ORDER_DOUBLE_WORD;
    // The double word order is not applied to arrays: 0x1111 stays ahead of 0x2222. Two values of
    // two registers make the 8 bytes logged.
    EXPECT_TRUE(store({0x1111, 0x2222, 0x3333, 0x4444}).changed);
    std::uint16_t held[4];
    std::memcpy(held, e_.raw_array.data(), sizeof held);
    EXPECT_EQ(std::vector<std::uint16_t>(held, held + 4),
              (std::vector<std::uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
    EXPECT_EQ(log_.lines("datalen=8 bytes$").size(), 1u);
}

}  // namespace
