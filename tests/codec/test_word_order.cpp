// Word orders and nibble swap on the registers of one value, and their being
// their own inverse (the write path relies on that).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/word_order.h"
#include "mapping/mapdata.h"

namespace {

// Registers in, the value as one host integer out.
std::uint64_t reorder(std::int32_t order, std::uint8_t nibble, std::vector<std::uint16_t> regs) {
    // Room for four registers, the widest value; a longer list would overrun the array.
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, regs.data(), regs.size() * 2);
    reorder_value(order, nibble, std::span(bytes, regs.size() * 2));
    std::uint64_t v = 0;
    // Only the bytes in use are copied, so the upper part of v stays zero. The expected values
    // assume a little-endian host, where the first register lands in the lowest bits: 0x1122,
    // 0x3344 unchanged reads as 0x33441122.
    std::memcpy(&v, bytes, regs.size() * 2);
    return v;
}

struct order_case {
    std::int32_t order;
    std::uint8_t nibble;
    std::vector<std::uint16_t> regs;
    std::uint64_t expected;
};

// What a failure report shows of the case.
void PrintTo(const order_case &c, std::ostream *os) {
    *os << "order " << c.order << (c.nibble ? ", nibbles swapped" : "");
}

class WordOrderTable : public ::testing::TestWithParam<order_case> {};

TEST_P(WordOrderTable, AssemblesTheValue) {
    const order_case &c = GetParam();
    // GoogleTest prints integers in decimal, so the message repeats the result in hex. It is
    // computed again only on failure, and reorder takes its registers by value, so the case is not
    // altered.
    EXPECT_EQ(reorder(c.order, c.nibble, c.regs), c.expected)
        << std::hex << "got 0x" << reorder(c.order, c.nibble, c.regs);
}

// All eight bytes differ, so a byte that lands in the wrong place changes the result.
const std::vector<std::uint16_t> four{0x1122, 0x3344, 0x5566, 0x7788};
const std::vector<std::uint16_t> two{0x1122, 0x3344};
// Four different nibbles keep a byte swap (0xAB12), a nibble swap (0x21BA) and both together
// (0xBA21) apart.
const std::vector<std::uint16_t> one{0x12AB};

// On four registers, Word swaps the two bytes inside each register, Double-Word swaps the
// registers of each pair, DWORD_FRAME does both, and Quad-Word reverses the order of all four
// registers.
INSTANTIATE_TEST_SUITE_P(
    Registers, WordOrderTable,
    ::testing::Values(
        // four registers
        order_case{WORD_ORDER_NONE, 0, four, 0x7788'5566'3344'1122},
        order_case{WORD_ORDER_WORD, 0, four, 0x8877'6655'4433'2211},
        order_case{WORD_ORDER_DOUBLE_WORD, 0, four, 0x5566'7788'1122'3344},
        order_case{WORD_ORDER_DWORD_FRAME, 0, four, 0x6655'8877'2211'4433},
        order_case{WORD_ORDER_QUAD_WORD, 0, four, 0x1122'3344'5566'7788},
        // two registers: Quad-Word acts as None
        order_case{WORD_ORDER_NONE, 0, two, 0x3344'1122},
        order_case{WORD_ORDER_WORD, 0, two, 0x4433'2211},
        order_case{WORD_ORDER_DOUBLE_WORD, 0, two, 0x1122'3344},
        order_case{WORD_ORDER_DWORD_FRAME, 0, two, 0x2211'4433},
        order_case{WORD_ORDER_QUAD_WORD, 0, two, 0x3344'1122},
        // one register: only Word acts
        order_case{WORD_ORDER_NONE, 0, one, 0x12AB}, order_case{WORD_ORDER_WORD, 0, one, 0xAB12},
        order_case{WORD_ORDER_DOUBLE_WORD, 0, one, 0x12AB},
        order_case{WORD_ORDER_DWORD_FRAME, 0, one, 0x12AB},
        order_case{WORD_ORDER_QUAD_WORD, 0, one, 0x12AB},
        // the nibble swap comes after the word order, over every byte
        order_case{WORD_ORDER_NONE, 1, one, 0x21BA}, order_case{WORD_ORDER_WORD, 1, one, 0xBA21},
        order_case{WORD_ORDER_DOUBLE_WORD, 1, {0x1234, 0x5678}, 0x2143'6587},
        order_case{
            WORD_ORDER_QUAD_WORD, 1, {0x1234, 0x5678, 0x9ABC, 0xDEF0}, 0x2143'6587'A9CB'ED0F},
        // codes the parser never produces leave the registers as read
        order_case{7, 0, two, 0x3344'1122}));

TEST(WordOrder, EveryOrderAndTheNibbleSwapUndoThemselves) {
    const std::uint8_t original[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // The loop counts through the integer codes, so an order added with a code above Quad-Word is
    // not covered until the bound is raised.
    for (std::int32_t order = WORD_ORDER_NONE; order <= WORD_ORDER_QUAD_WORD; ++order)
        for (std::uint8_t nibble : {0, 1})
            for (std::size_t size : {2u, 4u, 8u}) {
                std::uint8_t b[8];
                std::memcpy(b, original, sizeof b);
                reorder_value(order, nibble, std::span(b, size));
                reorder_value(order, nibble, std::span(b, size));
                // All eight bytes are compared, so for sizes 2 and 4 this also shows that nothing
                // past the given size is touched. A reordering that did nothing would pass here
                // too; the table above rules that out.
                EXPECT_EQ(0, std::memcmp(b, original, sizeof b))
                    << "order " << order << " nibble " << int(nibble) << " size " << size;
            }
}

TEST(WordOrder, OtherSizesAndMissingArgumentsChangeNothing) {
    std::uint8_t b[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    const std::vector<std::uint8_t> before(b, b + 8);
    mapdata_entry e{};
    e.word_order = WORD_ORDER_WORD;
    e.nibble_swap = 1;
    // Word order and nibble swap are both switched on, so any size that was acted on would show.
    // Six bytes are three whole registers and still stay as they are.
    for (int size : {0, 1, 3, 6, 7, -2}) reorder_value(&e, b, size);
    // Size 4 is a valid one, so here it is the null pointer alone that stops the work.
    reorder_value(nullptr, b, 4);
    reorder_value(&e, nullptr, 4);
    swap_nibbles(b, 0);
    swap_nibbles(b, -1);
    swap_nibbles(nullptr, 4);
    swap_register_bytes(b, 0);
    swap_register_bytes(b, -3);
    swap_register_bytes(nullptr, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), before);
}

TEST(WordOrder, TheEntryFormUsesTheEntrySettings) {
    mapdata_entry e{};
    e.word_order = WORD_ORDER_DOUBLE_WORD;
    e.nibble_swap = 1;
    std::uint16_t regs[2] = {0x41C8, 0x0000};
    reorder_value(&e, regs, 4);
    std::uint32_t v;
    std::memcpy(&v, regs, 4);
    // Double-Word turns the pair into 0x41C80000, then the nibble swap makes each byte 41, C8 into
    // 14, 8C. The size passed above is in bytes, not registers.
    EXPECT_EQ(v, 0x148C0000u);
}

TEST(WordOrder, ByteHelpers) {
    std::uint8_t b[5] = {0xAB, 0x10, 0x0F, 0xF0, 0x77};
    swap_nibbles(b, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 5),
              (std::vector<std::uint8_t>{0xBA, 0x01, 0xF0, 0x0F, 0x77}));
    std::uint8_t r[5] = {'B', 'A', 'D', 'C', 'x'};
    // The count here is in registers, whereas swap_nibbles counts bytes: 2 covers four characters
    // and leaves the x alone.
    swap_register_bytes(r, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r), 5), "ABCDx");
}

}  // namespace
