// The "[mqtt data]" lines a user finds in the log for each decoder and
// scaling path, and that logging off writes nothing.
#include "publish/array_values.h"
#include "publish/decode.h"
#include "publish/scale.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;
using lines = std::vector<std::string>;

// Stores the given registers in a one-value entry, runs scale_value on it and returns the lines
// logged meanwhile. The JSON result is dropped, since the tests look at the log alone. The
// decoder's line comes first and the scaling line, where there is one, second, which is why
// callers use front() or back() to check one of them.
lines scale_lines(std::int32_t data_type, std::int32_t mqtt_type,
                  std::initializer_list<std::uint16_t> regs, double multiplier = 1,
                  double offset = 0, std::int32_t word_order = 0) {
    // The register count comes from the list, so the length of regs alone picks a 16, 32 or 64 bit
    // source.
    auto e = make_entry(3, data_type, mqtt_type, static_cast<std::int32_t>(regs.size()));
    e->word_order = word_order;
    e->multiplier = multiplier;
    e->offset = offset;
    store_registers(*e, regs);
    // The json_ptr inside the lambda takes ownership of the returned value and frees it before the
    // captured lines are compared.
    return logged_lines([&] { dravink::json_ptr v(scale_value(e.get())); });
}

class LogLines : public publish_fixture {};

TEST_F(LogLines, FloatDecoderAndScaling) {
    // With the double word order the first register is the high half: 0x41C8, 0x0000 makes
    // 0x41c80000, which is 25.0. The float path writes its scaling line even for multiplier 1 and
    // offset 0.
    EXPECT_EQ(
        scale_lines(DATA_TYPE_FLOAT, DATA_TYPE_FLOAT, {0x41C8, 0x0000}, 1, 0,
                    WORD_ORDER_DOUBLE_WORD),
        (lines{"[mqtt data] t: mb(float)=0x41c80000(25.000000) -> mqtt(float)=25.000000",
               "[mqtt data] t: mqtt(float)=(25.000000 * 1.000000) + (0.000000) = 25.000000"}));
    // Both factors are applied, multiplier first: -2 * 2 + 0.5 = -3.5. The hex shows the one
    // register that was read, not a widened pattern.
    EXPECT_EQ(
        scale_lines(DATA_TYPE_FLOAT, DATA_TYPE_FLOAT, {0xC000}, 2, 0.5),
        (lines{"[mqtt data] t: mb(float)=0xc000(-2.000000) -> mqtt(float)=-2.000000",
               "[mqtt data] t: mqtt(float)=(-2.000000 * 2.000000) + (0.500000) = -3.500000"}));
    // The register is sign extended before it becomes a float, so 0xFFFE is -2 and not 65534.
    EXPECT_EQ(
        scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_FLOAT, {0xFFFE}),
        (lines{"[mqtt data] t: mb(int)=0xfffe(-2) -> mqtt(float)=-2.000000",
               "[mqtt data] t: mqtt(float)=(-2.000000 * 1.000000) + (0.000000) = -2.000000"}));
    // A text source has no number to give: the decoder yields 0 and prints the word "string" where
    // the hex digits would stand.
    EXPECT_EQ(scale_lines(DATA_TYPE_STRING, DATA_TYPE_FLOAT, {0x4142}).front(),
              "[mqtt data] t: mb(string)=0x(string) -> mqtt(float)=0.000000");
    EXPECT_EQ(scale_lines(DATA_TYPE_BOOLEAN, DATA_TYPE_FLOAT, {0x0001}).front(),
              "[mqtt data] t: mb(bool)=0x1 -> mqtt(float)=1.000000");
    // Four registers are read as a double with the first one on top: 0x4029000000000000 is 1.5625
    // * 8 = 12.5.
    EXPECT_EQ(
        scale_lines(DATA_TYPE_FLOAT, DATA_TYPE_FLOAT, {0x4029, 0, 0, 0}, 1, 0, WORD_ORDER_QUAD_WORD)
            .front(),
        "[mqtt data] t: mb(float)=0x4029000000000000(12.500000) -> mqtt(float)=12.500000");
}

TEST_F(LogLines, IntDecoderAndBothScalingPaths) {
    // Multiplier 1 and offset 0 take the whole-number path, seen in the log by factors printed
    // without decimals. 0x8000 is the lowest 16 bit value and must keep its sign.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, {0x8000}),
              (lines{"[mqtt data] t: mb(int)=0x8000(-32768) -> mqtt(int)=-32768",
                     "[mqtt data] t: mqtt(int)=(-32768 * 1) + (0) = -32768"}));
    // A fractional multiplier takes the floating path. The line shows the exact product and then,
    // in brackets, the integer it is cut to: 7 * 2.5 = 17.5, so 17.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, {7}, 2.5),
              (lines{"[mqtt data] t: mb(int)=0x0007(7) -> mqtt(int)=7",
                     "[mqtt data] t: mqtt(int)=(7 * 2.500000) + (0.000000) = 17.500000 (17)"}));
    // Two registers make a 32 bit source, 0xfffffffe = -2. The decoder's line says mqtt(int) for
    // the long type too; the scaling line is the one that names the long type.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_LONG_INTEGER, {0xFFFF, 0xFFFE}, 1, 0,
                          WORD_ORDER_DOUBLE_WORD),
              (lines{"[mqtt data] t: mb(int)=0xfffffffe(-2) -> mqtt(int)=-2",
                     "[mqtt data] t: mqtt(long int)=(-2 * 1) + (0) = -2"}));
    // Word order 0 puts the first register lowest, so {5, 0, 0, 0} is 5. Half of it is 2.5, cut to
    // 2.
    EXPECT_EQ(scale_lines(DATA_TYPE_LONG_INTEGER, DATA_TYPE_LONG_INTEGER, {5, 0, 0, 0}, 0.5).back(),
              "[mqtt data] t: mqtt(long int)=(5 * 0.500000) + (0.000000) = 2.500000 (2)");
    // A 64 bit source is printed without leading zeros, unlike the padded 0x0007 of a single
    // register.
    EXPECT_EQ(scale_lines(DATA_TYPE_LONG_INTEGER, DATA_TYPE_LONG_INTEGER, {5, 0, 0, 0}).front(),
              "[mqtt data] t: mb(long int)=0x5(5) -> mqtt(int)=5");
    // The fraction is already cut in the decoder, before any scaling: 12.5 becomes 12.
    EXPECT_EQ(
        scale_lines(DATA_TYPE_FLOAT, DATA_TYPE_INTEGER, {0x4148, 0}, 1, 0, WORD_ORDER_DOUBLE_WORD)
            .front(),
        "[mqtt data] t: mb(float)=0x41480000(12.500000) -> mqtt(int)=12");
}

TEST_F(LogLines, UintDecoderAndBothScalingPaths) {
    // The offset of -10 does not reach the unsigned result: the line shows offset 0 and the value
    // stays 5.
    EXPECT_EQ(scale_lines(DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_UNSIGNED_INTEGER, {5}, 1, -10),
              (lines{"[mqtt data] t: mb(uint)=0x0005(5) -> mqtt(uint)=5",
                     "[mqtt data] t: mqtt(uint)=(5 * 1) + (0) = 5"}));
    EXPECT_EQ(scale_lines(DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_UNSIGNED_INTEGER, {5}, 2.5).back(),
              "[mqtt data] t: mqtt(uint)=(5 * 2.500000) + (0.000000) = 12.500000 (12)");
    // The product 4294967295 * 3 = 12884901885 needs more than 32 bits, so it shows that the
    // whole-number path multiplies in 64. The text is compared byte for byte, the spacing around
    // the plus sign included.
    EXPECT_EQ(scale_lines(DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_UNSIGNED_LONG_INTEGER,
                          {0xFFFF, 0xFFFF}, 3),
              (lines{"[mqtt data] t: mb(uint)=0xffffffff(4294967295) -> mqtt(uint)=4294967295",
                     "[mqtt data] t: mqtt(ulong int)=(4294967295 * 3) +(0) = 12884901885"}));
    // The path follows the multiplier, not the result: 4 * 0.25 is exactly 1, yet the floating
    // form is logged.
    EXPECT_EQ(scale_lines(DATA_TYPE_UNSIGNED_LONG_INTEGER, DATA_TYPE_UNSIGNED_LONG_INTEGER,
                          {4, 0, 0, 0}, 0.25)
                  .back(),
              "[mqtt data] t: mqtt(ulong int)=(4 * 0.250000) + (0.000000) = 1.000000 (1)");
    // The signed register goes to the unsigned type with its 16 bits kept, so 0x8000 reads -32768
    // on the left and 32768 on the right.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_UNSIGNED_INTEGER, {0x8000}).front(),
              "[mqtt data] t: mb(int)=0x8000(-32768) -> mqtt(uint)=32768");
}

TEST_F(LogLines, BoolDecoderBySourceWidth) {
    // The whole register is tested, so a bit in the upper byte is enough for true. A boolean is
    // not scaled, hence the single line.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_BOOLEAN, {0x0100}),
              (lines{"[mqtt data] t: mb(int)=0x0100 -> mqtt(bool)=1"}));
    EXPECT_EQ(scale_lines(DATA_TYPE_FLOAT, DATA_TYPE_BOOLEAN, {0, 0}),
              (lines{"[mqtt data] t: mb(float)=0x00000000 -> mqtt(bool)=0"}));
    // The fourth register is the highest in word order 0, so its 1 lands at bit 48. Testing fewer
    // than 64 bits would give 0 here.
    EXPECT_EQ(scale_lines(DATA_TYPE_UNSIGNED_LONG_INTEGER, DATA_TYPE_BOOLEAN, {0, 0, 0, 1}),
              (lines{"[mqtt data] t: mb(ulong int)=0x1000000000000 -> mqtt(bool)=1"}));
    // A boolean source looks at the low byte alone: the same 0x0100 that was true as an Integer is
    // false here.
    EXPECT_EQ(scale_lines(DATA_TYPE_BOOLEAN, DATA_TYPE_BOOLEAN, {0x0100}),
              (lines{"[mqtt data] t: mb(bool)=0x00 -> mqtt(bool)=0"}));
    // Type 12 is not a known type: the source is logged as unknown and read as one byte, and the
    // target falls back to boolean.
    EXPECT_EQ(scale_lines(12, 12, {1}), (lines{"[mqtt data] t: mb(unknown)=0x01 -> mqtt(bool)=1"}));
}

TEST_F(LogLines, StringsAndRulelessSourcesWriteNoLine) {
    EXPECT_EQ(scale_lines(DATA_TYPE_STRING, DATA_TYPE_STRING, {0x4142}), lines{});
    // Three registers match no decoding rule. A boolean target then logs nothing, while the
    // integer target below still logs its scaling of 0.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_BOOLEAN, {1, 2, 3}), lines{});
    // The scaling line still shows what is published.
    EXPECT_EQ(scale_lines(DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, {1, 2, 3}),
              lines{"[mqtt data] t: mqtt(int)=(0 * 1) + (0) = 0"});
}

TEST_F(LogLines, NamesAreTextNotFormats) {
    auto e = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, 1);
    // The name holds conversion signs on purpose. If it were used as part of a format, %s and %n
    // would take arguments that were never passed; it has to come out unchanged.
    e->name.set("50%s %n%d");
    store_registers(*e, {3});
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(scale_value(e.get())); }),
              (lines{"[mqtt data] 50%s %n%d: mb(int)=0x0003(3) -> mqtt(int)=3",
                     "[mqtt data] 50%s %n%d: mqtt(int)=(3 * 1) + (0) = 3"}));
}

TEST_F(LogLines, ArrayElements) {
    auto e = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_INTEGER, 1, 2);
    store_array_registers(*e, {1, 0xFFFF});
    // The array builders log one line for each element, marked with its index, and no scaling
    // line.
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_int(e.get(), false)); }),
              (lines{"[mqtt data] t: array_idx=0 mb(int)=0x0001(1) -> mqtt(int)=1",
                     "[mqtt data] t: array_idx=1 mb(int)=0xffff(-1) -> mqtt(int)=-1"}));

    // The index counts elements, not registers: two registers form the one float 0x3f800000,
    // logged as index 0.
    auto f = make_entry(3, DATA_TYPE_FLOAT, DATA_TYPE_FLOAT, 2, 1);
    f->word_order = WORD_ORDER_DOUBLE_WORD;
    store_array_registers(*f, {0x3F80, 0x0000});
    EXPECT_EQ(
        logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_float(f.get())); }),
        (lines{
            "[mqtt data] t: array_idx=0 mb(float)=0x3f800000(1.000000) -> mqtt(float)=1.000000"}));

    auto u = make_entry(3, DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_UNSIGNED_INTEGER, 1, 1);
    store_array_registers(*u, {65535});
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_uint(u.get(), false)); }),
              (lines{"[mqtt data] t: array_idx=0 mb(uint)=0xffff(65535) -> mqtt(uint)=65535"}));
}

TEST_F(LogLines, ArrayBooleansByWidth) {
    auto coils = make_entry(1, DATA_TYPE_BOOLEAN, DATA_TYPE_BOOLEAN, 1, 2);
    // Coils are kept one to an element and logged as a single byte, so the hex has two digits.
    store_bits(*coils, {1, 0});
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_bool(coils.get())); }),
              (lines{"[mqtt data] t: array_idx=0 mb(bool)=0x01 -> mqtt(bool)=1",
                     "[mqtt data] t: array_idx=1 mb(bool)=0x00 -> mqtt(bool)=0"}));
    // The second register is the high half in word order 0, giving 0x00010000. True depends on
    // both registers being tested.
    auto words = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_BOOLEAN, 2, 1);
    store_array_registers(*words, {0, 1});
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_bool(words.get())); }),
              (lines{"[mqtt data] t: array_idx=0 mb(int)=0x00010000 -> mqtt(bool)=1"}));
    auto quads = make_entry(3, DATA_TYPE_INTEGER, DATA_TYPE_BOOLEAN, 4, 1);
    store_array_registers(*quads, {0, 0, 0, 2});
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_bool(quads.get())); }),
              (lines{"[mqtt data] t: array_idx=0 mb(int)=0x2000000000000 -> mqtt(bool)=1"}));
    auto regs = make_entry(4, DATA_TYPE_UNSIGNED_INTEGER, DATA_TYPE_BOOLEAN, 1, 1);
    store_array_registers(*regs, {0x0100});
    EXPECT_EQ(logged_lines([&] { dravink::json_ptr v(bd_json_mqtt_bool(regs.get())); }),
              (lines{"[mqtt data] t: array_idx=0 mb(uint)=0x0100 -> mqtt(bool)=1"}));
}

TEST_F(LogLines, NothingWhenLoggingIsOff) {
    // The directory is declared before the capture that uses it, so it is also destroyed after it.
    const temp_dir dir;
    const log_capture log(dir);
    g_log.store(0);
    // Count 3 sends the entry through the array path; setting count to 1 below reuses it for the
    // single-value path. No registers are stored, because the values do not matter when nothing
    // may be written.
    auto e = make_entry(3, DATA_TYPE_FLOAT, DATA_TYPE_FLOAT, 2, 3);
    dravink::json_ptr array(bd_json_mqtt_float(e.get()));
    e->count = 1;
    dravink::json_ptr value(scale_value(e.get()));
    EXPECT_EQ(log.text(), "");
}

}  // namespace
