#include "daemon/mqtt_conn_state.h"

#include <mosquitto.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "daemon/paths.h"

namespace {

struct file_closer {
    void operator()(std::FILE *f) const noexcept { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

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
    file_ptr f{std::fopen(dravink::paths::conn_state, "w")};
    if (!f) return;
    std::fprintf(f.get(), "%d,%ld,%s", code, static_cast<long>(std::time(nullptr)),
                 mosquitto_strerror(code));
}
