/*
 * Opens a path only if it is a regular file within the size limit, and turns each refusal into a
 * status that can be printed. input_open decides and fills the status; input_check adds a look at
 * the first two bytes and closes the stream again; input_describe puts the status into words. Each
 * field besides problem has meaning only for the problem it belongs to.
 */
#include "config/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The results are string literals, so status.kind stays valid however long the status is kept.
const char *kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

bool is_ascii_text(unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::FILE *input_open(const char *path, input_status *status) {
    input_status local;
    input_status &st = status ? *status : local;
    // Reset first, so a reused status cannot carry over an earlier refusal: the test before fdopen
    // relies on it.
    st = input_status{};
    if (!path) {
        st.problem = input_problem::cannot_open;
        st.err = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting; it makes no difference to reading a regular file.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        st.problem = input_problem::cannot_open;
        st.err = errno;
        return nullptr;
    }
    struct stat sb {};
    // Asks the open descriptor, not the path, so the file judged is the file read even if the path
    // is replaced meanwhile.
    if (::fstat(fd, &sb) != 0) {
        st.problem = input_problem::cannot_open;
        st.err = errno;
    } else if (S_ISDIR(sb.st_mode)) {
        // Read like a file it fails at once: the same as one that cannot be opened.
        st.problem = input_problem::cannot_open;
        st.err = EISDIR;
    } else if (!S_ISREG(sb.st_mode)) {
        st.problem = input_problem::not_regular;
        st.kind = kind_of(sb.st_mode);
    } else if (sb.st_size > INPUT_FILE_MAX) {
        st.problem = input_problem::too_large;
        st.size = static_cast<long long>(sb.st_size);
    }
    if (st.problem != input_problem::none) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "rb");
    if (!f) {
        st.problem = input_problem::cannot_open;
        // Saved before close, which may change errno.
        st.err = errno;
        ::close(fd);
    }
    return f;
}

bool input_looks_utf16(std::string_view head) noexcept {
    if (head.size() < 2) return false;
    const auto b0 = static_cast<unsigned char>(head[0]);
    const auto b1 = static_cast<unsigned char>(head[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) return true;
    // Without a mark, "A" is 41 00 or 00 41; two zero bytes match neither side.
    return (b1 == 0 && is_ascii_text(b0)) || (b0 == 0 && is_ascii_text(b1));
}

input_status input_check(const char *path) {
    input_status st;
    std::FILE *f = input_open(path, &st);
    if (!f) return st;
    char head[2];
    // An empty file gives n = 0, and the view then covers no unset byte.
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (input_looks_utf16(std::string_view(head, n))) st.problem = input_problem::utf16;
    return st;
}

std::string input_describe(const input_status &status) {
    switch (status.problem) {
        case input_problem::none:
            return "";
        case input_problem::cannot_open: {
            char text[128];
            // The GNU strerror_r may return a fixed string and leave text untouched, so only its
            // result is used.
            const char *reason = strerror_r(status.err, text, sizeof text);
            return std::string("cannot be opened: ") + reason;
        }
        case input_problem::not_regular:
            return std::string("is ") + status.kind + ", not a regular file";
        case input_problem::too_large:
            return "is " + std::to_string(status.size) + " bytes, more than the " +
                   std::to_string(INPUT_FILE_MAX) + " read";
        case input_problem::utf16:
            return "is UTF-16 text (save it as UTF-8)";
    }
    return "";
}
