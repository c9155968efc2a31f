// The deadband comparison over data types and scalings: the value compared
// is the one the message publishes (decoded, scaled, truncated or wrapped as
// published), never the registers; exactly the deadband publishes; any
// element of an array can publish it; Boolean and String values have no
// deadband. Every numeric row is also checked against the values the
// message builders publish for the two reads.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "codec/scaling.h"
#include "publish/array_values.h"
#include "publish/deadband.h"
#include "publish/scale.h"
#include "tests/publish/publish_support.h"

namespace {

using namespace publish_test;

struct deadband_case {
    const char *what;
    std::uint32_t fc;
    std::int32_t data_type;
    std::int32_t mqtt_type;
    std::int32_t k;      // registers per value
    std::int32_t count;  // values; above 1 an array
    std::int32_t word_order;
    double multiplier;
    double offset;
    double deadband;
    std::vector<std::uint16_t> then;  // what was published: registers as read, or bits
    std::vector<std::uint16_t> now;   // the new read
    int moved;                        // 1 publish, 0 not, -1 no deadband applies
};

std::ostream &operator<<(std::ostream &os, const deadband_case &c) {
    return os << c.what;
}

bool single(const deadband_case &c) {
    return c.count <= 1;
}

void store(mapdata_entry &e, const deadband_case &c, const std::vector<std::uint16_t> &data) {
    if (c.fc == 1 || c.fc == 2) {
        const std::vector<std::uint8_t> bits(data.begin(), data.end());
        if (single(c)) {
            std::memset(e.raw, 0, sizeof e.raw);
            e.raw[0] = bits.at(0);
        } else {
            store_bits(e, bits);
        }
    } else if (single(c)) {
        store_registers(e, data);
    } else {
        store_array_registers(e, data);
    }
}

entry_ptr entry_for(const deadband_case &c) {
    auto e = make_entry(c.fc, c.data_type, c.mqtt_type, c.k, c.count);
    e->word_order = c.word_order;
    e->multiplier = c.multiplier;
    e->offset = c.offset;
    e->deadband = c.deadband;
    e->publish_on_change = 1;
    return e;
}

// The read data as the engine keeps them for the comparison.
std::vector<std::uint8_t> reference_of(const mapdata_entry &e) {
    if (e.count <= 1) return {e.raw, e.raw + 8};
    return {e.raw_array.data(), e.raw_array.data() + MAPDATA_RAW_ARRAY_SIZE};
}

int moved(const deadband_case &c) {
    auto e = entry_for(c);
    store(*e, c, c.then);
    const std::vector<std::uint8_t> reference = reference_of(*e);
    store(*e, c, c.now);
    return deadband_moved(e.get(), reference.data());
}

// The numbers a subscriber reads in the message: a JSON integer, or a string
// holding a number; for an array, one per element. long double holds every
// 64-bit integer exactly.
std::vector<long double> published_numbers(const deadband_case &c,
                                           const std::vector<std::uint16_t> &data) {
    auto e = entry_for(c);
    store(*e, c, data);
    dravink::json_ptr value;
    if (single(c)) {
        value.reset(scale_value(e.get()));
    } else {
        dravink::json_ptr object(json_object());
        build_json_array(e.get(), object.get(), "value", fractional_scaling(*e));
        value.reset(json_incref(json_object_get(object.get(), "value")));
    }
    std::vector<long double> numbers;
    const auto number = [](const json_t *v) -> long double {
        if (json_is_integer(v)) return static_cast<long double>(json_integer_value(v));
        return std::strtold(json_string_value(v), nullptr);
    };
    if (json_is_array(value.get())) {
        for (std::size_t i = 0; i < json_array_size(value.get()); ++i)
            numbers.push_back(number(json_array_get(value.get(), i)));
    } else {
        numbers.push_back(number(value.get()));
    }
    return numbers;
}

class Deadband : public publish_fixture, public ::testing::WithParamInterface<deadband_case> {};

TEST_P(Deadband, ComparesThePublishedValues) {
    const deadband_case &c = GetParam();
    EXPECT_EQ(moved(c), c.moved);
    if (c.moved < 0) return;
    // The verdict agrees with the messages of the two reads.
    const std::vector<long double> then = published_numbers(c, c.then);
    const std::vector<long double> now = published_numbers(c, c.now);
    ASSERT_EQ(then.size(), now.size());
    bool far = false;
    for (std::size_t i = 0; i < then.size(); ++i) {
        if (std::isnan(now[i]) || std::isnan(then[i])) {
            far = far || std::isnan(now[i]) != std::isnan(then[i]);
            continue;
        }
        far = far || std::fabs(now[i] - then[i]) >= static_cast<long double>(c.deadband);
    }
    EXPECT_EQ(far, c.moved == 1) << "the published values tell otherwise";
}

constexpr std::uint16_t NAN_BITS_HI = 0x7FC0;  // a quiet NaN single in its upper register

// Registers are listed as read (R0 first); Float with Double Word is R0:R1.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TypesAndScalings, Deadband,
    ::testing::Values(
        // Integer, whole scaling: the boundary publishes, one short does not.
        deadband_case{"int exactly the deadband up", 3, INT, INT, 1, 1, NONE, 1, 0, 2, {100}, {102}, 1},
        deadband_case{"int exactly the deadband down", 3, INT, INT, 1, 1, NONE, 1, 0, 2, {100}, {98}, 1},
        deadband_case{"int one count inside", 3, INT, INT, 1, 1, NONE, 1, 0, 2, {100}, {101}, 0},
        deadband_case{"int unchanged", 3, INT, INT, 1, 1, NONE, 1, 0, 2, {100}, {100}, 0},
        deadband_case{"int sign change", 3, INT, INT, 1, 1, NONE, 1, 0, 2, {0xFFFF}, {1}, 1},
        deadband_case{"int fractional deadband", 3, INT, INT, 1, 1, NONE, 1, 0, 1.5, {100}, {101}, 0},
        // The scaled value counts: x10 makes one count 10 units...
        deadband_case{"int x10 one count", 3, INT, INT, 1, 1, NONE, 10, 0, 15, {100}, {101}, 0},
        deadband_case{"int x10 two counts", 3, INT, INT, 1, 1, NONE, 10, 0, 15, {100}, {102}, 1},
        // ...and 0.1 truncates: 1000 and 1019 publish 100 and 101.
        deadband_case{"int x0.1 truncated inside", 3, INT, INT, 1, 1, NONE, 0.1, 0, 2, {1000}, {1019}, 0},
        deadband_case{"int x0.1 truncated at it", 3, INT, INT, 1, 1, NONE, 0.1, 0, 2, {1000}, {1020}, 1},
        deadband_case{"int offset shifts both", 3, INT, INT, 1, 1, NONE, 1, -500, 2, {100}, {101}, 0},
        // A single Integer is published in 32 bits, wrapping.
        deadband_case{"int32 wraps as published", 3, INT, INT, 1, 1, NONE, 100000, 0, 100000, {30000}, {30001}, 1},
        // Unsigned: 16-bit source, 32-bit published.
        deadband_case{"uint full swing", 3, UINT, UINT, 1, 1, NONE, 1, 0, 2, {0xFFFF}, {0}, 1},
        deadband_case{"uint inside", 3, UINT, UINT, 1, 1, NONE, 1, 0, 2, {0xFFFF}, {0xFFFE}, 0},
        deadband_case{"uint offset", 3, UINT, UINT, 1, 1, NONE, 2, 5, 4, {10}, {12}, 1},
        // Float through Double Word, with multiplier and offset.
        deadband_case{"float 20.0 to 20.5 at 0.5", 3, FLOAT, FLOAT, 2, 1, DWORD, 1, 0, 0.5, {0x41A0, 0}, {0x41A4, 0}, 1},
        deadband_case{"float 20.0 to 20.25 at 0.5", 3, FLOAT, FLOAT, 2, 1, DWORD, 1, 0, 0.5, {0x41A0, 0}, {0x41A2, 0}, 0},
        deadband_case{"float x0.5 + 100: 105 to 105.5", 3, FLOAT, FLOAT, 2, 1, DWORD, 0.5, 100, 0.5, {0x4120, 0}, {0x4130, 0}, 1},
        deadband_case{"float x0.5 + 100: 105 to 105.25", 3, FLOAT, FLOAT, 2, 1, DWORD, 0.5, 100, 0.5, {0x4120, 0}, {0x4128, 0}, 0},
        deadband_case{"float from int x0.01", 3, INT, FLOAT, 1, 1, NONE, 0.01, 0, 1, {10000}, {10099}, 0},
        deadband_case{"float from int x0.01 at it", 3, INT, FLOAT, 1, 1, NONE, 0.01, 0, 1, {10000}, {10100}, 1},
        deadband_case{"float NaN to a number", 3, FLOAT, FLOAT, 1, 1, NONE, 1, 0, 1000, {NAN_BITS_HI}, {0x3F80}, 1},
        deadband_case{"float NaN stays NaN", 3, FLOAT, FLOAT, 1, 1, NONE, 1, 0, 1, {NAN_BITS_HI}, {NAN_BITS_HI}, 0},
        // Long: 32- and 64-bit, the full range without overflow.
        deadband_case{"long 32-bit extremes", 3, INT, LONG, 2, 1, NONE, 1, 0, 1e9, {0, 0x8000}, {0xFFFF, 0x7FFF}, 1},
        deadband_case{"long 64-bit extremes", 3, LONG, LONG, 4, 1, NONE, 1, 0, 1e18, {0, 0, 0, 0x8000}, {0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF}, 1},
        deadband_case{"long 64-bit one count", 3, LONG, LONG, 4, 1, QUAD, 1, 0, 2, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFE}, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0},
        deadband_case{"ulong 64-bit full swing", 3, ULONG, ULONG, 4, 1, NONE, 1, 0, 1e19, {0, 0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 1},
        // A coil published as a number has a deadband too.
        deadband_case{"coil as int x5", 1, BOOL, INT, 1, 1, NONE, 5, 0, 5, {0}, {1}, 1},
        deadband_case{"coil as float x0.5", 1, BOOL, FLOAT, 1, 1, NONE, 0.5, 0, 1, {0}, {1}, 0},
        // Arrays: any element at its deadband publishes the whole array.
        deadband_case{"int array all inside", 3, INT, INT, 1, 3, NONE, 1, 0, 2, {10, 20, 30}, {11, 19, 31}, 0},
        deadband_case{"int array last element at it", 3, INT, INT, 1, 3, NONE, 1, 0, 2, {10, 20, 30}, {11, 19, 32}, 1},
        deadband_case{"uint array x1000 element", 3, UINT, UINT, 1, 2, NONE, 1000, 0, 1500, {1, 1}, {1, 2}, 0},
        deadband_case{"uint array x1000 at it", 3, UINT, UINT, 1, 2, NONE, 1000, 0, 1500, {1, 1}, {1, 3}, 1},
        deadband_case{"float array double word", 3, FLOAT, FLOAT, 2, 2, DWORD, 1, 0, 0.5, {0x3F80, 0, 0x4000, 0}, {0x3F80, 0, 0x4020, 0}, 1},
        deadband_case{"float array inside", 3, FLOAT, FLOAT, 2, 2, DWORD, 1, 0, 0.5, {0x3F80, 0, 0x4000, 0}, {0x3F90, 0, 0x4000, 0}, 0},
        deadband_case{"long array 64-bit", 3, LONG, LONG, 4, 2, NONE, 1, 0, 3, {1, 0, 0, 0, 5, 0, 0, 0}, {2, 0, 0, 0, 8, 0, 0, 0}, 1},
        deadband_case{"coil array as int", 1, BOOL, INT, 1, 4, NONE, 3, 0, 3, {0, 1, 0, 0}, {0, 1, 0, 1}, 1},
        // No deadband applies: the rule of the raw data decides.
        deadband_case{"boolean coil", 1, BOOL, BOOL, 1, 1, NONE, 1, 0, 2, {0}, {1}, -1},
        deadband_case{"boolean of a register", 3, INT, BOOL, 1, 1, NONE, 1, 0, 2, {0}, {5}, -1},
        deadband_case{"string", 3, STRING, STRING, 2, 1, WORD, 1, 0, 2, {0x4142, 0x4344}, {0x4142, 0x4345}, -1},
        deadband_case{"boolean array", 1, BOOL, BOOL, 1, 3, NONE, 1, 0, 2, {0, 0, 0}, {1, 0, 0}, -1},
        deadband_case{"string array", 3, STRING, STRING, 1, 2, NONE, 1, 0, 2, {0x4142, 0x4344}, {0x4142, 0x4345}, -1},
        deadband_case{"three registers have no number", 3, INT, INT, 3, 1, NONE, 1, 0, 2, {1, 0, 0}, {9, 0, 0}, -1},
        deadband_case{"no deadband", 3, INT, INT, 1, 1, NONE, 1, 0, 0, {100}, {200}, -1}));
// clang-format on

TEST(DeadbandArguments, NullGivesNoDeadband) {
    auto e = make_entry(3, INT, INT);
    e->deadband = 1;
    const std::uint8_t reference[8] = {};
    EXPECT_EQ(deadband_moved(nullptr, reference), -1);
    EXPECT_EQ(deadband_moved(e.get(), nullptr), -1);
}

TEST(DeadbandArguments, LeavesTheDecodedValueAlone) {
    // The custom message task may be using entry->value meanwhile.
    auto e = make_entry(3, INT, FLOAT);
    e->deadband = 1;
    e->value.f64 = 42.5;
    const std::uint8_t reference[8] = {};
    store_registers(*e, {7});
    EXPECT_EQ(deadband_moved(e.get(), reference), 1);
    EXPECT_EQ(e->value.f64, 42.5);
}

}  // namespace
