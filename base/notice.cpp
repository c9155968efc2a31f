/*
 * Routes one notice to DLOG or standard error, passing its length because a string_view need not
 * be zero-terminated.
 */
#include "base/notice.h"

#include <cstdio>

#include "base/log.h"

void log_notice(std::string_view text) noexcept {
    if (g_log.load(std::memory_order_relaxed)) {
        DLOG("%.*s", static_cast<int>(text.size()), text.data());
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}
