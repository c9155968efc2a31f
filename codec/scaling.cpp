/*
 * Round-trips a double through a 64-bit integer; one fractional factor is enough to make the whole
 * entry fractional.
 */
#include "codec/scaling.h"

#include <cmath>
#include <cstdint>

#include "mapping/mapdata.h"

bool has_fraction(double x) noexcept {
    // Outside [-2^63, 2^63) a truncation to 64 bits does not exist.
    if (std::isnan(x) || x >= 9223372036854775808.0 || x < -9223372036854775808.0) return true;
    // 2.5 comes back as 2 and differs.
    return static_cast<double>(static_cast<std::int64_t>(x)) != x;
}

bool fractional_scaling(const mapdata_entry &entry) noexcept {
    return has_fraction(entry.multiplier) || has_fraction(entry.offset);
}
