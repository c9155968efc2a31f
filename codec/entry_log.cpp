/*
 * Writes log lines that start with an entry's device and address. The two variadic functions test
 * the level first and then share one routine, which builds the prefix and passes it on with the
 * caller's format and arguments. The level decides only whether a line is written; it is not
 * handed further.
 */
#include "codec/entry_log.h"

#include <cstdarg>
#include <cstdio>

#include "base/log.h"

namespace dravink {

namespace {

// The 0 tells the compiler to check the format alone, as a va_list has no arguments to compare.
void entry_vlog(const mapdata_entry &e, entry_line form, const char *fmt, std::va_list ap) noexcept
    __attribute__((format(printf, 3, 0)));

void entry_vlog(const mapdata_entry &e, entry_line form, const char *fmt,
                std::va_list ap) noexcept {
    // A label holds at most 31 characters and each number 11: always fits.
    char prefix[128];
    const bool pre = form == entry_line::pre;
    const int n =
        std::snprintf(prefix, sizeof prefix, "[modbus] %s:%s id=%d, fc=%d, address=%d, ",
                      pre ? e.mbdevice.ip : mbdevice_label(e.mbdevice), pre ? "(pre)" : "",
                      static_cast<int>(e.mbdevice.slave_id), static_cast<int>(e.fc), e.address);
    // A failed or cut prefix drops the line, so the view below never runs past the buffer.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof prefix) return;
    log_vwrite(__FILE__, __func__, __LINE__, std::string_view(prefix, static_cast<std::size_t>(n)),
               fmt, ap);
}

}  // namespace

void entry_log(const mapdata_entry &e, entry_line form, const char *fmt, ...) noexcept {
    if (!log_on(log_level::info)) return;
    std::va_list ap;
    va_start(ap, fmt);
    entry_vlog(e, form, fmt, ap);
    va_end(ap);
}

void entry_log_at(log_level level, const mapdata_entry &e, entry_line form, const char *fmt,
                  ...) noexcept {
    if (!log_on(level)) return;
    std::va_list ap;
    va_start(ap, fmt);
    entry_vlog(e, form, fmt, ap);
    va_end(ap);
}

}  // namespace dravink
