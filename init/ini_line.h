// One line of the daemon's INI file as dravink-init formats it: a fixed head
// ("mqtt_host=", "cust_msg_topic3="), a value, and the line end.
//
// Every line is formatted into a buffer of fixed size (1024 bytes, 5120 for
// the custom message lines). A line that does not fit has its value cut, so
// that the line still ends with its closing quote and its line feed: the next
// line stays a line of its own. Called on dravink-init's only thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravink {

inline constexpr std::size_t INI_LINE_BUFFER = 1024;
inline constexpr std::size_t INI_CUST_MSG_LINE_BUFFER = 5120;

enum class value_form {
    bare,    // written as it is (numbers, fixed texts, text the reader keeps anyway)
    quoted,  // bare when the reader keeps it, else in quotes (ini_quote_value)
    always,  // always inside double quotes, quotes escaped (ini_escape_quotes)
};

// Appends head + value (in form) + end to out, the value cut so that the
// whole takes at most buffer - 1 bytes.
void ini_append_line(std::string &out, std::string_view head, std::string_view value,
                     value_form form, std::size_t buffer = INI_LINE_BUFFER,
                     std::string_view end = "\n");

}  // namespace dravink
