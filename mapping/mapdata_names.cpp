// Names of the data type and word order codes: the spellings accepted in the
// CSV file and the hyphenated ones shown in the listings (the data types'
// from mapping/data_types.h).
#include <array>
#include <string>
#include <vector>

#include "config/nearest_name.h"
#include "mapping/mapdata.h"
#include "mapping/mapdata_internal.h"

namespace dravink {

namespace {

// Only the 26 ASCII capitals change, 'D' becoming 'd'; every other byte, those of UTF-8 characters
// included, passes through as it is and so must match exactly.
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    // Unequal lengths end the comparison here, which also keeps b[i] in range in the loop bounded
    // by a.size().
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace dravink

namespace {

using dravink::equal_ignoring_case;

// Several rows may share a code, as the three spellings of WORD_ORDER_DWORD_FRAME do, so name to
// code is unique but code to name depends on row order.
struct code_name {
    std::string_view name;
    std::int32_t code;
};

// Only the spellings below (and the data types' CSV names) are accepted; the
// hyphenated listing names are not (except "DWord-Frame", which is both).
constexpr std::array<code_name, 7> word_order_names{{
    {"None", WORD_ORDER_NONE},
    {"Word", WORD_ORDER_WORD},
    {"Double Word", WORD_ORDER_DOUBLE_WORD},
    {"Double Word - Frame", WORD_ORDER_DWORD_FRAME},
    {"Double Word-Frame", WORD_ORDER_DWORD_FRAME},
    {"DWord-Frame", WORD_ORDER_DWORD_FRAME},
    {"Quad Word", WORD_ORDER_QUAD_WORD},
}};

// Indexed directly by the WORD_ORDER_ codes 0 to 4, so the order here must follow those constants:
// code 2 gives "Double-Word".
constexpr std::array<const char *, 5> word_order_listing_names{"None", "Word", "Double-Word",
                                                               "DWord-Frame", "Quad-Word"};

// The code of the row whose name (the member name_of) is text.
template <typename Row, std::size_t N>
bool find_code(const std::array<Row, N> &table, std::string_view Row::*name_of,
               std::string_view text, std::int32_t *code) {
    for (const Row &row : table) {
        if (equal_ignoring_case(row.*name_of, text)) {
            // A null code only asks whether the name is known; without a match nothing is stored.
            if (code) *code = row.code;
            return true;
        }
    }
    return false;
}

template <std::size_t N>
const char *listing_name(const std::array<const char *, N> &table, std::int32_t code) {
    // Negative codes are refused before the cast to an unsigned index; with the five word orders,
    // code 5 is the first one too large.
    if (code < 0 || static_cast<std::size_t>(code) >= N) return "Unknown";
    return table[static_cast<std::size_t>(code)];
}

}  // namespace

bool mapdata_parse_type(std::string_view text, std::int32_t *code) {
    return find_code(dravink::data_types, &dravink::data_type_info::csv_name, text, code);
}

bool mapdata_parse_type(const char *text, std::int32_t *code) {
    // The null test must come first, since a string_view cannot be built from a null pointer; the
    // explicit string_view then picks the other overload instead of calling this one again.
    return text && mapdata_parse_type(std::string_view(text), code);
}

bool mapdata_parse_word_order(std::string_view text, std::int32_t *code) {
    return find_code(word_order_names, &code_name::name, text, code);
}

bool mapdata_parse_word_order(const char *text, std::int32_t *code) {
    return text && mapdata_parse_word_order(std::string_view(text), code);
}

const char *mapdata_type_listing_name(std::int32_t code) {
    const dravink::data_type_info *t = dravink::data_type_of(code);
    return t ? t->listing_name : "Unknown";
}

const char *mapdata_word_order_listing_name(std::int32_t code) {
    return listing_name(word_order_listing_names, code);
}

const char *mapdata_word_order_csv_name(std::int32_t code) {
    // The first row with the code wins, so code 3 gives "Double Word - Frame"; moving rows changes
    // what is written back. The names view string literals, which makes data() zero-terminated.
    for (const code_name &row : word_order_names)
        if (row.code == code) return row.name.data();
    return "Unknown";
}

std::optional<std::string> mapdata_nearest_type(std::string_view text) {
    // Built on the first call and reused afterwards; initialisation of a local static is
    // thread-safe.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const dravink::data_type_info &t : dravink::data_types) out.emplace_back(t.csv_name);
        return out;
    }();
    return dravink::nearest_name(text, names);
}

std::optional<std::string> mapdata_nearest_word_order(std::string_view text) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const code_name &w : word_order_names) out.emplace_back(w.name);
        return out;
    }();
    return dravink::nearest_name(text, names);
}
