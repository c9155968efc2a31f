// Whole or fractional scaling: the test both ways of the gateway use to pick
// integer or double arithmetic.
#include <gtest/gtest.h>

#include <limits>

#include "codec/scaling.h"
#include "tests/support/entries.h"

namespace {

TEST(HasFraction, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(has_fraction(0.0));
    EXPECT_FALSE(has_fraction(-0.0));
    EXPECT_FALSE(has_fraction(1.0));
    EXPECT_FALSE(has_fraction(-1e15));
    EXPECT_FALSE(has_fraction(-9223372036854775808.0));
    EXPECT_TRUE(has_fraction(0.1));
    EXPECT_TRUE(has_fraction(-2.5));
    EXPECT_TRUE(has_fraction(9223372036854775808.0));
    EXPECT_TRUE(has_fraction(1e19));
    EXPECT_TRUE(has_fraction(-1e19));
    EXPECT_TRUE(has_fraction(inf));
    EXPECT_TRUE(has_fraction(-inf));
    EXPECT_TRUE(has_fraction(nan));
    // An entry's scaling is fractional when either factor is.
    auto e = dravink::test::make_entry(3, dravink::test::INT, dravink::test::INT);
    EXPECT_FALSE(fractional_scaling(*e));
    e->offset = 0.5;
    EXPECT_TRUE(fractional_scaling(*e));
    e->offset = 0;
    e->multiplier = 0.1;
    EXPECT_TRUE(fractional_scaling(*e));
}

}  // namespace
