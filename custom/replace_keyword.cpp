#include "custom/replace_keyword.h"

#include <cstdio>
#include <new>

#include "base/log.h"
#include "publish/json_message.h"

std::optional<std::string> replace_keyword(std::string_view text, std::string_view keyword,
                                           std::string_view value, int *replaced) noexcept {
    if (replaced) *replaced = 0;
    std::string out;
    try {
        out.reserve(text.size());
    } catch (const std::bad_alloc &) {
        DLOG("[mqtt cust] %s: Memory allocation failed", "replace_keyword");
        return std::nullopt;
    }
    std::size_t from = 0;
    try {
        for (std::size_t at; !keyword.empty() && (at = text.find(keyword, from)) != text.npos;
             from = at + keyword.size()) {
            out.append(text.substr(from, at - from));
            out.append(value);
            if (replaced) *replaced = 1;
        }
        out.append(text.substr(from));
    } catch (const std::bad_alloc &) {
        DLOG("[mqtt cust] %s: Memory reallocation failed", "replace_keyword");
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> replace_time_keywords(std::string_view text,
                                                 const timeval &when) noexcept {
    char local[POLL_TIME_TEXT_SIZE];
    format_local_time(when, local);
    char epoch[32];
    std::snprintf(epoch, sizeof epoch, "%ld", static_cast<long>(when.tv_sec));
    std::optional<std::string> with_time = replace_keyword(text, "%ryx_time%", local, nullptr);
    if (!with_time) return std::nullopt;
    return replace_keyword(*with_time, "%ryx_epoch_time%", epoch, nullptr);
}
