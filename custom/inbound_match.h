// Matching a received payload against an inbound template (a custom message
// of rule 3) and cutting out the values its keywords mark.
//
// Template syntax: literal text with keywords, a name between two "%". A
// keyword selects the first mapping entry whose name begins with it. Both
// texts are compared without the spaces, carriage returns and line feeds
// that stand outside quotes, so the layout of a JSON payload does not matter.
//
// Called on the MQTT thread by customize_msg_callback (and by tests). Reads
// the mapping table, which is fixed after start-up. Texts are borrowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct mapdata_entry;

// text without every space, carriage return and line feed that stands
// outside quotes: a section from a single quote to the next single quote, or
// from a double quote to the next double quote, is kept as it is with its
// quotes; a quote that is never closed keeps the rest of the text as it is.
// Nothing for an empty text, or when memory runs out.
std::optional<std::string> cust_remove_whitespace(std::string_view text) noexcept;

// The first entry of the mapping table whose name begins with keyword (any
// name for the empty keyword), or null.
const mapdata_entry *cust_entry_find(std::string_view keyword) noexcept;

// One value cut out of a payload, with the keyword that marked it.
struct cust_keyword {
    std::string keyword;
    std::string value;
};
using cust_keyword_list = std::vector<cust_keyword>;

// Matches the payload p against the template t (both without whitespace) and
// appends the (keyword, value) pairs to list, in template order. The literal
// text must be equal; after the last keyword the rest must be equal too. A
// value runs up to, not including:
//   for an array entry (value count above 1): the first "]" or the end; it
//     must not be empty and must hold exactly value count - 1 commas;
//   for any other entry: the first comma, double quote, single quote or "}",
//     or the end; it must not be empty.
// False (the list then holds what was cut so far) when the texts do not
// match, a keyword has no closing "%" or selects no entry, or memory runs out.
bool extract_keywords(std::string_view t, std::string_view p, cust_keyword_list &list) noexcept;
