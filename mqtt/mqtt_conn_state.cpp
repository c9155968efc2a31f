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
#include "config/run_dir.h"
#include "config/safe_dir.h"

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
    // A fixed name under /tmp, written as root: only through the verified
    // run directory, never through a planted link.
    const int dir = dravink::run_dir_fd();
    if (dir < 0) return;
    const dravink::fd_owner fd{dravink::safe_file_open(dir, dravink::paths::conn_state_name,
                                                       O_CREAT | O_TRUNC, 0644, false)};
    if (fd.get() < 0) return;
    const std::size_t size = std::min(static_cast<std::size_t>(len), sizeof line - 1);
    const ssize_t written = ::write(fd.get(), line, size);
    (void)written;  // a short write shows as a short line; nothing to report
}
