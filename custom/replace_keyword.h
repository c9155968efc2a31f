// Keyword replacement in the text of an outbound custom message: an entry's
// keyword ("%" + name + "%") or one of the two time keywords, "%ryx_time%"
// (local time "YYYY-MM-DD HH:MM:SS.mmm") and "%ryx_epoch_time%" (seconds
// since 1970).
//
// Called by customize_msg_send on the custom message task (and by tests).
// Pure but for the log lines of a failed allocation; any thread.
#pragma once

#include <sys/time.h>

#include <optional>
#include <string>
#include <string_view>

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
