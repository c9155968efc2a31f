// The value of a write, by its data type code: what a queued single write
// carries (engine/mbwrite_queue.h) and what each element of an array write
// is converted to before it is packed (write/array_fill.h).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t MBWRITE_TEXT_SIZE = 66;  // 63 characters, then zeros
inline constexpr int MBWRITE_TEXT_MAX = 63;

union mbwrite_value {
    char text[MBWRITE_TEXT_SIZE];  // String; first, so a zero-filled value is all zero
    std::uint8_t flag;             // Boolean: 0 or 1
    std::int32_t i32;              // Integer
    std::uint32_t u32;             // Unsigned-Integer
    float f32;                     // Float
    std::int64_t i64;              // Long-Integer
    std::uint64_t u64;             // Unsigned-Long-Integer
};
