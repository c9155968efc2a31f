/*
 * Reads and writes the small file that holds the last connection number; a file that is absent or
 * does not parse simply restarts the count at 0.
 */
#include "sparkplug/sparkplug_bdseq.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/owners.h"
#include "base/paths.h"
#include "config/safe_dir.h"

namespace dravink::sparkplug {

std::uint8_t bdseq_next_start(int dir) noexcept {
    if (dir < 0) return 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO of this name, which the S_ISREG test then
    // turns away.
    const fd_owner fd{
        ::openat(dir, paths::sparkplug_bdseq_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char text[8] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    if (n <= 0) return 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 255) return 0;
    // A kept 41 gives 42, and 255 wraps to 0.
    return static_cast<std::uint8_t>((v + 1) % 256);
}

bool bdseq_keep(int dir, std::uint8_t n) noexcept {
    if (dir < 0) return false;
    const fd_owner fd{
        safe_file_open(dir, paths::sparkplug_bdseq_name, O_CREAT | O_TRUNC, 0644, false)};
    if (fd.get() < 0) return false;
    char text[8];
    const int len = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(n));
    return len > 0 && ::write(fd.get(), text, static_cast<std::size_t>(len)) == len;
}

}  // namespace dravink::sparkplug
