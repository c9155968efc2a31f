/*
 * Writes debug messages to stdout and stderr, and nothing at all unless ctx->debug is set.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "modbus/modbus_core.h"

namespace dravink {

void trace_out(const modbus_ctx *ctx, const char *fmt, ...) {
    if (!ctx->debug) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Unlike trace_out, this adds no newline, so the format carries its own.
void trace_err(const modbus_ctx *ctx, const char *fmt, ...) {
    if (!ctx->debug) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void trace_error(const modbus_ctx *ctx, const char *step) {
    if (!ctx->debug) return;
    // Saved before any output, because stdio calls may change errno; read_failed picks its
    // recovery from errno after tracing.
    int saved = errno;
    const char *text = modbus_error_text(saved);
    std::fprintf(stderr, "ERROR %s\n", text);
    if (step)
        std::fprintf(stdout, "[MODBUS] ERROR %s: %s\n", text, step);
    else
        std::fprintf(stdout, "[MODBUS] ERROR %s\n", text);
    std::fflush(stdout);
    errno = saved;
}

}  // namespace dravink
