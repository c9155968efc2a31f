// Log lines of the write path written in the name of a given function.
//
// The encoders and their array fill variants share the code that logs their
// outcome, yet every line must carry the name of the encoder it belongs to;
// DLOG_AS takes that name instead of the enclosing function's. Same gate and
// lock as DLOG (daemon/log.h).
#pragma once

#include "base/log.h"

#define DLOG_AS(func, ...)                                        \
    do {                                                          \
        if (g_log.load(std::memory_order_relaxed))                \
            ::log_write(__FILE__, (func), __LINE__, __VA_ARGS__); \
    } while (0)
