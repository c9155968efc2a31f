#include "publish/decode_rules.h"

#include <bit>
#include <cstring>

#include "codec/saturate.h"
#include "mapping/mapdata.h"
#include "publish/decode.h"

namespace dravink {

namespace {

// Copying with memcpy works at any alignment and avoids reading the byte buffer through a pointer
// to another type, which the language leaves undefined. The bytes are taken in the machine's own
// order.
template <typename T>
T load(const std::uint8_t *bytes) noexcept {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// One register holds the upper half of a single; the lower half is zero.
double float_value(const decode_source &src, int width) noexcept {
    switch (width) {
        case 16:
            // The register becomes the top 16 bits, so sign, exponent and the first 7 mantissa
            // bits are kept: 0x3FC0 becomes 0x3FC00000, which is 1.5.
            return std::bit_cast<float>(static_cast<std::uint32_t>(load<std::uint16_t>(src.bytes))
                                        << 16);
        case 32:
            return std::bit_cast<float>(load<std::uint32_t>(src.bytes));
        default:
            return std::bit_cast<double>(load<std::uint64_t>(src.bytes));
    }
}

// Loading through a type of the exact width makes the return sign-extend: 0xFFFE in one register
// gives -2, not 65534. Width 0 would fall into the 64-bit case, so callers rule it out first.
std::int64_t signed_value(const decode_source &src, int width) noexcept {
    switch (width) {
        case 16:
            return load<std::int16_t>(src.bytes);
        case 32:
            return load<std::int32_t>(src.bytes);
        default:
            return load<std::int64_t>(src.bytes);
    }
}

// Widens with zeros, so 0xFFFE gives 65534. It ignores the data type, which is why source_to_bool
// can use it to test the bits of floats and text too.
std::uint64_t unsigned_value(const decode_source &src, int width) noexcept {
    switch (width) {
        case 16:
            return load<std::uint16_t>(src.bytes);
        case 32:
            return load<std::uint32_t>(src.bytes);
        default:
            return load<std::uint64_t>(src.bytes);
    }
}

}  // namespace

int source_width(std::int32_t length) noexcept {
    switch (length) {
        case 1:
            return 16;
        case 2:
            return 32;
        case 4:
            return 64;
        default:
            return 0;
    }
}

bool source_to_bool(const decode_source &src, std::uint8_t *out) noexcept {
    if (kind_of(src.data_type) == source_kind::boolean) {
        *out = src.bytes[0] != 0;
        return true;
    }
    // Every other source tests its raw bits, whatever they mean.
    const int width = source_width(src.length);
    // Text lands here as well: a string of 8 registers has no Boolean result, while one of 2
    // registers is true when any of its first 4 bytes is set.
    if (width == 0) return false;
    *out = unsigned_value(src, width) != 0;
    return true;
}

bool source_to_float(const decode_source &src, double *out) noexcept {
    const source_kind kind = kind_of(src.data_type);
    const int width = source_width(src.length);
    if (numeric_kind(kind) && width == 0) return false;
    switch (kind) {
        case source_kind::boolean:
            *out = src.bytes[0] != 0 ? 1.0 : 0.0;
            break;
        // Integers pass through single precision on purpose: 16777217 reads as 16777216.
        case source_kind::signed_int:
            *out = static_cast<float>(signed_value(src, width));
            break;
        case source_kind::unsigned_int:
            *out = static_cast<float>(unsigned_value(src, width));
            break;
        case source_kind::floating:
            *out = float_value(src, width);
            break;
        case source_kind::text:
            *out = 0.0;
            break;
    }
    return true;
}

bool source_to_int(const decode_source &src, std::int64_t *out) noexcept {
    const source_kind kind = kind_of(src.data_type);
    const int width = source_width(src.length);
    if (numeric_kind(kind) && width == 0) return false;
    switch (kind) {
        case source_kind::boolean:
            *out = src.bytes[0] != 0 ? 1 : 0;
            break;
        case source_kind::signed_int:
            *out = signed_value(src, width);
            break;
        case source_kind::unsigned_int:
            *out = static_cast<std::int64_t>(unsigned_value(src, width));
            break;
        case source_kind::floating:
            *out = saturate_cast<std::int64_t>(float_value(src, width));
            break;
        case source_kind::text:
            *out = 0;
            break;
    }
    return true;
}

bool source_to_uint(const decode_source &src, std::uint64_t *out) noexcept {
    const source_kind kind = kind_of(src.data_type);
    const int width = source_width(src.length);
    if (numeric_kind(kind) && width == 0) return false;
    switch (kind) {
        case source_kind::boolean:
            *out = src.bytes[0] != 0 ? 1 : 0;
            break;
        // Signed sources are not sign-extended here: 0x8000 reads as 32768.
        case source_kind::signed_int:
        case source_kind::unsigned_int:
            *out = unsigned_value(src, width);
            break;
        case source_kind::floating:
            *out = saturate_cast<std::uint64_t>(float_value(src, width));
            break;
        case source_kind::text:
            *out = 0;
            break;
    }
    return true;
}

// Leaves the line open after 0x, for append_source or append_bool_source to continue with the
// bits.
void start_decode_line(log_line &line, const char *name, int index,
                       std::int32_t data_type) noexcept {
    if (index < 0)
        line.append("[mqtt data] %s: mb(%s)=0x", name, data_type_name(data_type));
    else
        line.append("[mqtt data] %s: array_idx=%d mb(%s)=0x", name, index,
                    data_type_name(data_type));
}

void append_source(log_line &line, const decode_source &src) noexcept {
    const int width = source_width(src.length);
    switch (kind_of(src.data_type)) {
        case source_kind::boolean:
            line.append("%x", src.bytes[0]);
            return;
        case source_kind::text:
            line.append("(string)");
            return;
        // Hex bits first, then the decoded number: one register of 0x3FC0 adds 3fc0(1.500000). The
        // last branch takes every width other than 16 and 32, so a width of 0 would be printed as
        // 64 bits.
        case source_kind::floating:
            if (width == 16)
                line.append("%04x(%f)", load<std::uint16_t>(src.bytes), float_value(src, width));
            else if (width == 32)
                line.append("%08x(%f)", load<std::uint32_t>(src.bytes), float_value(src, width));
            else
                line.append("%lx(%f)", static_cast<unsigned long>(load<std::uint64_t>(src.bytes)),
                            float_value(src, width));
            return;
        // The bits are loaded twice, unsigned for the hex and signed for the decimal: 0xFFFE adds
        // fffe(-2). A signed load in the hex place would be promoted to int and print as fffffffe.
        case source_kind::signed_int:
            if (width == 16)
                line.append("%04x(%hd)", load<std::uint16_t>(src.bytes),
                            load<std::int16_t>(src.bytes));
            else if (width == 32)
                line.append("%08x(%d)", load<std::uint32_t>(src.bytes),
                            load<std::int32_t>(src.bytes));
            else
                line.append("%lx(%ld)", static_cast<unsigned long>(load<std::uint64_t>(src.bytes)),
                            static_cast<long>(load<std::int64_t>(src.bytes)));
            return;
        case source_kind::unsigned_int:
            if (width == 16)
                line.append("%04x(%hu)", load<std::uint16_t>(src.bytes),
                            load<std::uint16_t>(src.bytes));
            else if (width == 32)
                line.append("%08x(%u)", load<std::uint32_t>(src.bytes),
                            load<std::uint32_t>(src.bytes));
            else
                line.append("%lx(%lu)", static_cast<unsigned long>(load<std::uint64_t>(src.bytes)),
                            static_cast<unsigned long>(load<std::uint64_t>(src.bytes)));
            return;
    }
}

void append_bool_source(log_line &line, const decode_source &src) noexcept {
    if (kind_of(src.data_type) == source_kind::boolean) {
        line.append("%02x", src.bytes[0]);
        return;
    }
    // Text goes by its width here, like the numeric kinds. A width of 0 adds nothing, in step with
    // source_to_bool, which has no result for it.
    switch (source_width(src.length)) {
        case 16:
            line.append("%04x", load<std::uint16_t>(src.bytes));
            break;
        case 32:
            line.append("%08x", load<std::uint32_t>(src.bytes));
            break;
        case 64:
            line.append("%lx", static_cast<unsigned long>(load<std::uint64_t>(src.bytes)));
            break;
        default:
            break;
    }
}

}  // namespace dravink
