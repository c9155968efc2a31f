/*
 * Picks the route for each notice by asking log_on first.
 */
#include "base/notice.h"

#include <cstdio>

#include "base/log.h"

void log_notice(std::string_view text, dravink::log_level level) noexcept {
    if (log_on(level)) {
        // The precision bounds the read, since text may lack a terminating zero.
        DLOG_AT(level, "%.*s", static_cast<int>(text.size()), text.data());
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}
