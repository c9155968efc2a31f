// Keyword replacement in the text of an outbound custom message: an entry's
// keyword ("%" + name + "%") or one of the two time keywords, "%ryx_time%"
// (local time "YYYY-MM-DD HH:MM:SS.mmm") and "%ryx_epoch_time%" (seconds
// since 1970).
//
// Called by customize_msg_send on the custom message task (and by tests).
// Pure but for the log lines of a failed allocation; any thread.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where keyword occurs first in text at or after from; npos when nowhere (an
// empty keyword occurs nowhere).
std::size_t keyword_find(std::string_view text, std::string_view keyword,
                         std::size_t from = 0) noexcept;

// Appends to at where keyword occurs in text, left to right from from; each
// search goes on after the previous occurrence, so occurrences never overlap.
void keyword_positions(std::string_view text, std::string_view keyword, std::size_t from,
                       std::vector<std::size_t> &at);

// text with keyword_size bytes replaced by value at each of the positions
// (ascending, as keyword_positions gives them), into out, which is cleared
// first and keeps its capacity. False when memory runs out (logged as
// replace_keyword logs it).
bool splice_keyword(std::string &out, std::string_view text, const std::vector<std::size_t> &at,
                    std::size_t keyword_size, std::string_view value) noexcept;

// A new text in which every occurrence of keyword in text, found left to
// right, is replaced by value. The search goes on after each occurrence in
// the input only, so a value that holds a keyword is not expanded again by
// this call. *replaced (when given) is set to 1 when there was an
// occurrence, else 0; an empty keyword occurs nowhere. Nothing when memory
// runs out, after "[mqtt cust] replace_keyword: Memory allocation failed" (or
// "... reallocation failed" while the text grows).
std::optional<std::string> replace_keyword(std::string_view text, std::string_view keyword,
                                           std::string_view value, int *replaced) noexcept;

// The text with "%ryx_time%" replaced by the local time of when, then
// "%ryx_epoch_time%" by its seconds ("%ld"). Nothing when memory runs out.
std::optional<std::string> replace_time_keywords(std::string_view text,
                                                 const timeval &when) noexcept;
