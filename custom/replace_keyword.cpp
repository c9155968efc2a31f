#include "custom/replace_keyword.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/log.h"
#include "publish/json_message.h"

std::size_t keyword_find(std::string_view text, std::string_view keyword,
                         std::size_t from) noexcept {
    // An empty keyword would keep keyword_positions at the same place forever, and a from past the
    // end would make the length below wrap around.
    if (keyword.empty() || from > text.size()) return std::string_view::npos;
    // glibc's memmem: far quicker than a plain search for texts full of "%".
    const void *at = memmem(text.data() + from, text.size() - from, keyword.data(), keyword.size());
    return at ? static_cast<std::size_t>(static_cast<const char *>(at) - text.data())
              : std::string_view::npos;
}

void keyword_positions(std::string_view text, std::string_view keyword, std::size_t from,
                       std::vector<std::size_t> &at) {
    // In "%a%a%" the keyword "%a%" is found at 0 and the search resumes at 3, so the shared "%"
    // gives no second match.
    for (std::size_t p = keyword_find(text, keyword, from); p != std::string_view::npos;
         p = keyword_find(text, keyword, p + keyword.size()))
        at.push_back(p);
}

bool splice_keyword(std::string &out, std::string_view text, const std::vector<std::size_t> &at,
                    std::size_t keyword_size, std::string_view value) noexcept {
    out.clear();
    try {
        out.reserve(text.size());
    } catch (const std::bad_alloc &) {
        DLOG_ERROR("[mqtt cust] %s: Memory allocation failed", "replace_keyword");
        return false;
    }
    try {
        std::size_t from = 0;
        for (const std::size_t p : at) {
            out.append(text.substr(from, p - from));
            out.append(value);
            from = p + keyword_size;
        }
        out.append(text.substr(from));
    } catch (const std::bad_alloc &) {
        DLOG_ERROR("[mqtt cust] %s: Memory reallocation failed", "replace_keyword");
        return false;
    }
    return true;
}

std::optional<std::string> replace_keyword(std::string_view text, std::string_view keyword,
                                           std::string_view value, int *replaced) noexcept {
    if (replaced) *replaced = 0;
    std::vector<std::size_t> at;
    std::string out;
    try {
        keyword_positions(text, keyword, 0, at);
    } catch (const std::bad_alloc &) {
        DLOG_ERROR("[mqtt cust] %s: Memory allocation failed", "replace_keyword");
        return std::nullopt;
    }
    if (!splice_keyword(out, text, at, keyword.size(), value)) return std::nullopt;
    if (replaced) *replaced = at.empty() ? 0 : 1;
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
