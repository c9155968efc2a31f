// Conversions from double to the integer types of the published values:
// truncation toward zero, saturating at the target's bounds, NaN to 0. A
// plain cast is undefined for values out of range; device data and scaling
// factors can produce any double, so every such conversion goes through here.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace dravink {

template <typename T>
inline T saturate_cast(double x) noexcept {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(x)) return 0;
    // Both bounds are powers of two (or zero), so the doubles are exact.
    constexpr double upper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());
    if (x >= upper) return std::numeric_limits<T>::max();
    if (x <= lower) return std::numeric_limits<T>::min();
    // Strictly inside the bounds (for unsigned T above 0): truncation fits T.
    return static_cast<T>(x);
}

// Wrapping arithmetic, modulo 2^32 or 2^64, with no signed overflow.
constexpr std::int32_t wrap_mul_add32(std::int32_t offset, std::int32_t multiplier,
                                      std::int32_t v) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) +
                                     static_cast<std::uint32_t>(multiplier) *
                                         static_cast<std::uint32_t>(v));
}

constexpr std::int64_t wrap_mul_add64(std::int64_t offset, std::int64_t multiplier,
                                      std::int64_t v) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) +
                                     static_cast<std::uint64_t>(multiplier) *
                                         static_cast<std::uint64_t>(v));
}

}  // namespace dravink
