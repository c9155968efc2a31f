/*
 * Matches a received payload against an inbound template and collects the text found at each
 * keyword. Whitespace outside quotes can be removed from a text first, since literal parts are
 * compared byte for byte. The matcher then walks template and payload together, looking up each
 * keyword's entry because its value count decides where the value ends.
 */
#include "custom/inbound_match.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mapping/mapdata.h"

namespace {

bool blank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

bool quote(char c) {
    return c == '\'' || c == '"';
}

// What ends a single value.
bool value_end(char c) {
    return c == ',' || c == '"' || c == '\'' || c == '}';
}

// The value at the start of p for entry e, or nothing when p holds none.
std::optional<std::string_view> cut_value(const mapdata_entry &e, std::string_view p) {
    // An array runs to "]" or the end of the payload and must hold exactly count - 1 commas: for
    // count 3, "1,2,3]" gives "1,2,3", while "1,2]" gives nothing.
    if (e.count > 1) {
        if (p.empty() || p.front() == ']') return std::nullopt;
        const std::string_view v = p.substr(0, std::min(p.find(']'), p.size()));
        const auto commas = std::count(v.begin(), v.end(), ',');
        if (commas != static_cast<std::ptrdiff_t>(e.count) - 1) return std::nullopt;
        return v;
    }
    // A single value cannot be empty; "21.5,..." gives "21.5", and without an end character the
    // rest is taken.
    if (p.empty() || value_end(p.front())) return std::nullopt;
    const auto end = std::find_if(p.begin(), p.end(), value_end);
    return p.substr(0, static_cast<std::size_t>(end - p.begin()));
}

}  // namespace

std::optional<std::string> cust_remove_whitespace(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    try {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quote(c)) {
                // The section up to the same quote, or the rest when none follows.
                const std::size_t close = text.find(c, i + 1);
                const std::size_t end = close == text.npos ? text.size() : close + 1;
                out.append(text.substr(i, end - i));
                // The loop's own increment then moves to the character after the section.
                i = end - 1;
            } else if (!blank(c)) {
                out += c;
            }
        }
        return out;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

const mapdata_entry *cust_entry_find(std::string_view keyword) noexcept {
    if (keyword.size() >= MAPDATA_TEXT_SIZE) return nullptr;
    for (const mapdata_entry *e = mapdata_head; e; e = e->next) {
        if (e->name.view().starts_with(keyword)) return e;
    }
    return nullptr;
}

// Pairs are appended as they are found, so after false the list may hold some from a partial
// match; use it only after true. Example: {"t":%temp%} against {"t":21} stores temp with 21, then
// compares "}" with "}".
bool extract_keywords(std::string_view t, std::string_view p, cust_keyword_list &list) noexcept {
    try {
        for (;;) {
            const std::size_t open = t.find('%');
            // After the last keyword the remainders must be equal, so trailing payload text fails
            // the match.
            if (open == t.npos) return t == p;
            const std::string_view literal = t.substr(0, open);
            // substr shortens itself to what is left, so a payload that ends early compares
            // unequal; equality also makes the later remove_prefix valid.
            if (p.substr(0, literal.size()) != literal) return false;
            const std::size_t close = t.find('%', open + 1);
            if (close == t.npos) return false;
            const std::string_view keyword = t.substr(open + 1, close - open - 1);
            const mapdata_entry *e = cust_entry_find(keyword);
            if (!e) return false;
            p.remove_prefix(literal.size());
            const std::optional<std::string_view> value = cut_value(*e, p);
            if (!value) return false;
            list.push_back({std::string(keyword), std::string(*value)});
            t.remove_prefix(close + 1);
            p.remove_prefix(value->size());
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
}
