#include "init/token_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravink {

namespace {

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int out_fd, const char *program, const std::string &resource,
                             const std::string &key) {
    // The pipe may already be descriptor 1 when dravink-init was started with
    // its standard output closed; it then only has to stay open across exec.
    if (out_fd == STDOUT_FILENO) {
        if (::fcntl(out_fd, F_SETFD, 0) != 0) ::_exit(127);
    } else if (::dup2(out_fd, STDOUT_FILENO) < 0) {
        ::_exit(127);
    }
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && null_fd != STDERR_FILENO) ::dup2(null_fd, STDERR_FILENO);
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>(resource.c_str()),
                          const_cast<char *>(key.c_str()), nullptr};
    ::execv(program, argv);
    ::_exit(127);
}

// Reads up to the first line feed, TOKEN_LINE_MAX bytes or the end of the
// output, whichever comes first.
std::string read_first_line(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < TOKEN_LINE_MAX) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    // The line is text: it ends at its first zero byte.
    line.resize(std::strlen(line.c_str()));
    return line;
}

}  // namespace

std::string token_first_line(const char *program, const std::string &resource,
                             const std::string &key) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(fds[1], program, resource, key);
    ::close(fds[1]);
    std::string line;
    if (pid > 0) line = read_first_line(fds[0]);
    // Closing the pipe ends a program that keeps writing (it gets SIGPIPE).
    ::close(fds[0]);
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return line;
}

}  // namespace dravink
