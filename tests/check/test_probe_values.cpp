// What --probe makes of the registers of one value: the layouts of every
// word order (the daemon's own), the readings of each, and the flags on
// what looks implausible.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check/probe_values.h"
#include "mapping/mapdata.h"

namespace {

using namespace dravink;

// Joins the order names of a layout into one string and keeps the layouts in sequence, so a single
// comparison checks both which orders share a layout and how the layouts are sorted.
std::vector<std::string> names(const std::vector<probe_layout> &layouts) {
    std::vector<std::string> out;
    for (const probe_layout &l : layouts) out.push_back(probe_order_names(l.orders));
    return out;
}

// Finds the layout by membership, since one layout can stand for several orders: "None, Quad Word"
// answers for either. A miss is a non-fatal failure, so the calling test runs on with an empty
// layout.
const probe_layout &with_order(const std::vector<probe_layout> &layouts, std::int32_t order) {
    for (const probe_layout &l : layouts)
        for (const std::int32_t o : l.orders)
            if (o == order) return l;
    // Static because a reference to it is returned; a plain local would be gone by the time the
    // caller reads it.
    static const probe_layout none;
    ADD_FAILURE() << "no layout for order " << order;
    return none;
}

TEST(ProbeLayouts, EveryWordOrderOnceAndTheConfiguredOneMarked) {
    // A CDAB 230.1: the device sends the low word first.
    const std::vector<std::uint16_t> cdab = {0x199A, 0x4366};
    // Double Word puts the first register on top, which gives 0x199A4366, about 1.6e-23 as a
    // single. None takes the first register as the low word, which gives 0x4366199A, the real
    // 230.1.
    const auto layouts = probe_layouts(cdab, 0, WORD_ORDER_DOUBLE_WORD);
    EXPECT_EQ(names(layouts), (std::vector<std::string>{"None, Quad Word", "Word", "Double Word",
                                                        "Double Word - Frame"}));
    const probe_layout &configured = with_order(layouts, WORD_ORDER_DOUBLE_WORD);
    EXPECT_TRUE(configured.configured);
    EXPECT_EQ(configured.bits, 0x199A4366u);
    EXPECT_EQ(configured.as_float.flags, PROBE_USELESS);
    const probe_layout &right = with_order(layouts, WORD_ORDER_NONE);
    EXPECT_FALSE(right.configured);
    EXPECT_EQ(right.bits, 0x4366199Au);
    EXPECT_FLOAT_EQ(static_cast<float>(right.as_float.f), 230.1f);
    EXPECT_EQ(right.as_float.flags, 0u);
    EXPECT_EQ(right.as_signed.i, 0x4366199A);
    // Nine significant digits, so the text shows the single nearest to 230.1 and not the decimal
    // number itself.
    EXPECT_EQ(probe_number_text(right.as_float, 2), "230.100006");

    // One register: only Word changes it. The upper half of a single.
    const auto one = probe_layouts(std::vector<std::uint16_t>{0x4049}, 0, WORD_ORDER_QUAD_WORD);
    EXPECT_EQ(names(one), (std::vector<std::string>{
                              "None, Double Word, Double Word - Frame, Quad Word", "Word"}));
    EXPECT_TRUE(one[0].configured);
    // A lone register fills the upper half of a single: 0x4049 becomes 0x40490000, which is
    // exactly 3.140625, so comparing for equality holds.
    EXPECT_EQ(one[0].as_float.f, 3.140625);
    EXPECT_EQ(one[1].bits, 0x4940u);

    // Four registers 1122 3344 5566 7788: five layouts, as the word order
    // table gives them.
    const std::vector<std::uint16_t> four = {0x1122, 0x3344, 0x5566, 0x7788};
    const auto all = probe_layouts(four, 0, 99);  // unknown: as None
    ASSERT_EQ(all.size(), 5u);
    // None puts the first register lowest. Double Word keeps each pair high word first but puts
    // the second pair on top. Quad Word puts the first register on top. Word and Double Word -
    // Frame are None and Double Word with the two bytes of each register exchanged.
    EXPECT_EQ(with_order(all, WORD_ORDER_NONE).bits, 0x7788556633441122u);
    EXPECT_TRUE(with_order(all, WORD_ORDER_NONE).configured);
    EXPECT_EQ(with_order(all, WORD_ORDER_WORD).bits, 0x8877665544332211u);
    EXPECT_EQ(with_order(all, WORD_ORDER_DOUBLE_WORD).bits, 0x5566778811223344u);
    EXPECT_EQ(with_order(all, WORD_ORDER_DWORD_FRAME).bits, 0x6655887722114433u);
    EXPECT_EQ(with_order(all, WORD_ORDER_QUAD_WORD).bits, 0x1122334455667788u);

    // The nibble swap comes on top of every order.
    const auto swapped = probe_layouts(std::vector<std::uint16_t>{0x12AB}, 1, WORD_ORDER_NONE);
    // The halves of each byte change places, 12 to 21 and AB to BA, while the bytes stay where
    // they are.
    EXPECT_EQ(swapped[0].bits, 0x21BAu);
    // Three registers match no value width, so there is no layout at all.
    EXPECT_TRUE(probe_layouts(std::vector<std::uint16_t>{1, 2, 3}, 0, WORD_ORDER_NONE).empty());
}

TEST(ProbeLayouts, SignedAndUnsignedReadingsOfTheWidth) {
    const auto l = probe_layouts(std::vector<std::uint16_t>{0xFFFE, 0xFFFF}, 0, WORD_ORDER_NONE);
    const probe_layout &none = with_order(l, WORD_ORDER_NONE);
    EXPECT_EQ(none.as_signed.i, -2);
    EXPECT_EQ(none.as_unsigned.u, 0xFFFFFFFEu);
    // Addresses are compared, so in() has to hand out the layout's own reading for the type and
    // not an equal copy.
    EXPECT_EQ(&none.in(DATA_TYPE_LONG_INTEGER), &none.as_signed);
    EXPECT_EQ(&none.in(DATA_TYPE_UNSIGNED_LONG_INTEGER), &none.as_unsigned);
    EXPECT_EQ(&none.in(DATA_TYPE_FLOAT), &none.as_float);
    EXPECT_EQ(probe_number_text(none.as_unsigned, 2), "4294967294");
}

struct float_case {
    const char *what;
    std::vector<std::uint16_t> registers;  // read in Double Word order (high first)
    // The exact mask expected, so an extra flag fails the case as well as a missing one.
    unsigned flags;
};

TEST(ProbeLayouts, FloatReadingsThatLookWrongAreFlagged) {
    // Minus zero is flagged because its registers are not all zero, while plain zero is not. The
    // tiny case is 2^-96 and the huge one 1e20, both outside 1e-09 to 1e+15; a millionth lies
    // inside.
    const float_case cases[] = {
        {"230.1", {0x4366, 0x199A}, 0},
        {"zero", {0, 0}, 0},
        {"minus zero", {0x8000, 0}, PROBE_ZERO},
        {"nan", {0x7FC0, 0}, PROBE_NOT_FINITE},
        {"minus inf", {0xFF80, 0}, PROBE_NOT_FINITE},
        {"subnormal single", {0x0000, 0x0001}, PROBE_SUBNORMAL},
        {"tiny", {0x0F80, 0}, PROBE_USELESS},
        {"huge", {0x60AD, 0x78EC}, PROBE_USELESS},
        {"a millionth is useful", {0x3586, 0x37BD}, 0},
        {"one register, subnormal upper half", {0x0001}, PROBE_SUBNORMAL},
        {"one register, -2", {0xC000}, 0},
        {"double 1.5", {0x3FF8, 0, 0, 0}, 0},
        {"double subnormal", {0, 0, 0, 1}, PROBE_SUBNORMAL},
        {"double 1e300", {0x7E37, 0xE43C, 0x8800, 0x759C}, PROBE_USELESS},
    };
    for (const float_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Quad Word reads 4 registers high first; Double Word 2; any 1.
        const std::int32_t order =
            c.registers.size() == 4 ? WORD_ORDER_QUAD_WORD : WORD_ORDER_DOUBLE_WORD;
        const auto layouts = probe_layouts(c.registers, 0, order);
        // On failure the message adds the reading itself, printed for the register count of the
        // case.
        EXPECT_EQ(with_order(layouts, order).as_float.flags, c.flags) << probe_number_text(
            with_order(layouts, order).as_float, static_cast<int>(c.registers.size()));
    }
}

TEST(ProbeTexts, WordReadsTheWireOrderAndTheOthersTheLowByteFirst) {
    const auto texts =
        probe_texts(std::vector<std::uint16_t>{0x5075, 0x6D70, 0x2031, 0}, 0, WORD_ORDER_WORD);
    ASSERT_EQ(texts.size(), 2u);
    // 0x5075 is "P" and "u" in wire order; the zero register at the end adds nothing to the text.
    // Low byte first, the same registers read "uP", "pm" and "1 ".
    EXPECT_EQ(texts[1].bytes, "Pump 1");
    EXPECT_TRUE(texts[1].configured);
    EXPECT_EQ(probe_order_names(texts[1].orders), "Word");
    EXPECT_EQ(texts[0].bytes, "uPpm1 ");
    EXPECT_EQ(probe_order_names(texts[0].orders),
              "None, Double Word, Double Word - Frame, Quad Word");
    EXPECT_EQ(texts[0].flags | texts[1].flags, 0u);

    // Bytes that are no UTF-8, and control characters.
    const auto bad = probe_texts(std::vector<std::uint16_t>{0xC328, 0x0141}, 0, WORD_ORDER_WORD);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it; 0x01 is the control
    // character.
    EXPECT_EQ(bad[1].flags, PROBE_NOT_UTF8 | PROBE_CONTROL_TEXT);
    EXPECT_EQ(probe_quoted(bad[1].bytes), "\"\\xc3(\\x01A\"");
    EXPECT_EQ(probe_quoted("Grüße \"1\"\\"), "\"Grüße \\\"1\\\"\\\\\"");
}

TEST(ProbeFlags, TextsInOrder) {
    EXPECT_EQ(probe_flag_text(0), "");
    // The zero text comes first although its flag is written second: the function sets the order
    // and joins the texts with a semicolon.
    EXPECT_EQ(probe_flag_text(PROBE_USELESS | PROBE_ZERO),
              "zero from non-zero registers; outside a float's useful range (1e-09 to 1e+15)");
}

}  // namespace
