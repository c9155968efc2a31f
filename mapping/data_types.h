// The data types of the mapping file (its Modbus and MQTT data type
// columns), one row each: the code, the name the CSV file spells, the names
// the listings and log lines show, the kind of value (its signedness) and the
// registers a whole value fills. Every place that only looks a property of a
// type up reads it here; code that does real work per type (decoding,
// encoding, formatting a value) keeps its own switch.
//
// A constant table; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Data type codes, one set for the Modbus data type and the MQTT data type.
inline constexpr std::int32_t DATA_TYPE_BOOLEAN = 0;
inline constexpr std::int32_t DATA_TYPE_INTEGER = 1;
inline constexpr std::int32_t DATA_TYPE_UNSIGNED_INTEGER = 2;
inline constexpr std::int32_t DATA_TYPE_FLOAT = 3;
inline constexpr std::int32_t DATA_TYPE_LONG_INTEGER = 4;
inline constexpr std::int32_t DATA_TYPE_UNSIGNED_LONG_INTEGER = 5;
inline constexpr std::int32_t DATA_TYPE_STRING = 6;

namespace dravink {

// What a value of the type is. Unknown codes count as Boolean.
enum class value_kind { boolean, signed_int, unsigned_int, floating, text };

struct data_type_info {
    std::int32_t code;
    std::string_view csv_name;  // "Unsigned Integer", compared ignoring case
    const char *listing_name;   // "Unsigned-Integer": the listings
    const char *log_name;       // "uint": mb(%s) and the like in log lines
    value_kind kind;
    int registers;  // registers a whole value fills; 0: a text of any length
};

// By code.
inline constexpr std::array<data_type_info, 7> data_types{{
    {DATA_TYPE_BOOLEAN, "Boolean", "Boolean", "bool", value_kind::boolean, 1},
    {DATA_TYPE_INTEGER, "Integer", "Integer", "int", value_kind::signed_int, 2},
    {DATA_TYPE_UNSIGNED_INTEGER, "Unsigned Integer", "Unsigned-Integer", "uint",
     value_kind::unsigned_int, 2},
    {DATA_TYPE_FLOAT, "Float", "Float", "float", value_kind::floating, 2},
    {DATA_TYPE_LONG_INTEGER, "Long Integer", "Long-Integer", "long int", value_kind::signed_int, 4},
    {DATA_TYPE_UNSIGNED_LONG_INTEGER, "Unsigned Long Integer", "Unsigned-Long-Integer", "ulong int",
     value_kind::unsigned_int, 4},
    {DATA_TYPE_STRING, "String", "String", "string", value_kind::text, 0},
}};
static_assert([] {
    for (std::size_t i = 0; i < data_types.size(); ++i)
        if (data_types[i].code != static_cast<std::int32_t>(i)) return false;
    return true;
}());

// The row of code; null for a code outside the table.
constexpr const data_type_info *data_type_of(std::int32_t code) noexcept {
    if (code < 0 || static_cast<std::size_t>(code) >= data_types.size()) return nullptr;
    return &data_types[static_cast<std::size_t>(code)];
}

constexpr value_kind data_type_kind(std::int32_t code) noexcept {
    const data_type_info *t = data_type_of(code);
    return t ? t->kind : value_kind::boolean;
}

constexpr bool numeric_kind(value_kind k) noexcept {
    return k == value_kind::signed_int || k == value_kind::unsigned_int ||
           k == value_kind::floating;
}

// Published as a number (Integer, Unsigned Integer, Float and the Long
// types); Boolean, String and unknown codes are not.
constexpr bool data_type_numeric(std::int32_t code) noexcept {
    return numeric_kind(data_type_kind(code));
}

}  // namespace dravink
