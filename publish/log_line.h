// A decoder log line assembled piece by piece in a fixed 512-byte buffer and
// then logged as plain text, so that text inside it (an entry name holding
// '%', for instance) is never read as a format. Lines longer than the buffer
// are cut. Lives on the caller's stack; no allocation.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace dravink {

class log_line {
  public:
    static constexpr std::size_t size = 512;

    void append(const char *fmt, ...) noexcept __attribute__((format(printf, 2, 3))) {
        if (used_ >= size - 1) return;
        std::va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(text_ + used_, size - used_, fmt, ap);
        va_end(ap);
        if (n > 0)
            used_ += static_cast<std::size_t>(n) < size - used_ ? static_cast<std::size_t>(n)
                                                                : size - 1 - used_;
    }
    const char *c_str() const noexcept { return text_; }

  private:
    char text_[size] = {};
    std::size_t used_ = 0;
};

}  // namespace dravink
