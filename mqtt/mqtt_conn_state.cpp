#include "mqtt/mqtt_conn_state.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/owners.h"
#include "base/paths.h"

namespace {

std::mutex state_mutex;
int last_code = MOSQ_ERR_NO_CONN;  // guarded by state_mutex

}  // namespace

void mqtt_conn_state_write(int code) {
    // Without the lock, two threads reporting different codes could leave the
    // file holding one code while the other is remembered, or interleave
    // their truncating writes into a garbled line.
    std::lock_guard<std::mutex> lock(state_mutex);
    if (code == last_code) return;
    last_code = code;
    char line[256];
    const int len = std::snprintf(line, sizeof line, "%d,%ld,%s", code,
                                  static_cast<long>(std::time(nullptr)), mosquitto_strerror(code));
    if (len < 0) return;
    // A fixed name under /tmp, written as root: never follow a planted link.
    const dravink::fd_owner fd{::open(dravink::paths::conn_state.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (fd.get() < 0) return;
    const std::size_t size = std::min(static_cast<std::size_t>(len), sizeof line - 1);
    const ssize_t written = ::write(fd.get(), line, size);
    (void)written;  // a short write shows as a short line; nothing to report
}
