#include "init/token_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace dravink {

namespace {

using clock = std::chrono::steady_clock;

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(int out_fd, const char *program, const std::string &resource,
                             const std::string &key) {
    // A group of its own, so that what it starts ends with it at a bound.
    ::setpgid(0, 0);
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

int ms_left(clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads up to the first line feed or the end of the output, within the
// deadline and at most TOKEN_LINE_MAX bytes.
token_status read_first_line(int fd, clock::time_point deadline, std::string &line) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return token_status::timed_out;
        if (ready < 0) return token_status::done;
        char buf[256];
        // Byte by byte past the buffer is not needed: nothing after the
        // first line feed is kept.
        const std::size_t room = TOKEN_LINE_MAX + 1 - line.size();
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, room));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return token_status::done;
        const std::string_view got(buf, static_cast<std::size_t>(n));
        const std::size_t lf = got.find('\n');
        line.append(got.substr(0, lf == std::string_view::npos ? got.size() : lf + 1));
        if (lf != std::string_view::npos && line.size() <= TOKEN_LINE_MAX)
            return token_status::done;
        if (line.size() > TOKEN_LINE_MAX) return token_status::too_long;
    }
}

// Waits for the program's end until the deadline; false when it did not end.
bool wait_until(pid_t pid, clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void end_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

token_result token_run(const char *program, const std::string &resource, const std::string &key,
                       std::chrono::milliseconds time_max) {
    token_result result;
    const clock::time_point deadline = clock::now() + time_max;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(fds[1], program, resource, key);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return result;
    }
    // Also here, so that the group exists before anything could signal it.
    ::setpgid(pid, pid);
    result.status = read_first_line(fds[0], deadline, result.line);
    // Closing the pipe ends a program that keeps writing (it gets SIGPIPE).
    ::close(fds[0]);
    if (result.status == token_status::done && !wait_until(pid, deadline))
        result.status = token_status::timed_out;
    if (result.status != token_status::done) {
        end_group(pid);
        result.line.clear();
        return result;
    }
    // The line is text: it ends at its first zero byte.
    result.line.resize(std::strlen(result.line.c_str()));
    return result;
}

}  // namespace dravink
