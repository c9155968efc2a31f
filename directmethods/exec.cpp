// Running one direct-method job on the worker thread: the command line, the
// script, its output in the log, the answer.
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/paths.h"
#include "config/config.h"
#include "config/run_dir.h"
#include "directmethods/command_line.h"
#include "directmethods/direct_methods.h"
#include "directmethods/script_run.h"
#include "directmethods/worker.h"

namespace {

// One piece of the script's output, logged as text: up to its first zero
// byte, like any other line the script prints.
void log_piece(void *, const char *bytes, std::size_t size) noexcept {
    DLOG("[mqtt] exec-print: %.*s", static_cast<int>(::strnlen(bytes, size)), bytes);
}

}  // namespace

void direct_methods_exec(std::uint32_t slot, const cfg_info *cfg, const char *topic,
                         const char *payload) noexcept {
    if (!cfg || !topic || !payload || slot >= CFG_DIRECT_METHOD_MAX) return;
    DLOG("[mqtt] direct method exec start [%s]", topic);
    bool success = false;  // a command line that cannot be built fails like status 127
    std::string command;
    // The scripts run as root from the run directory: never from one that
    // another user could have filled. Looked at again for every job, so a
    // directory that appeared after the start is judged too.
    if (dravink::run_dir_fd() < 0 && dravink::run_dir_status() == dravink::run_dir_state::refused) {
        DLOG_WARN("[mqtt] direct method script-%u.sh not run: %.*s is refused [%s]", slot + 1,
                  static_cast<int>(std::strlen(dravink::paths::run_dir) - 1),
                  dravink::paths::run_dir, topic);
    } else if (dravink::direct_methods_command(slot, payload, command)) {
        DLOG("[mqtt] execute %s", command.c_str());
        const dravink::script_hooks hooks{log_piece, nullptr, dravink::direct_methods_stopping,
                                          std::int64_t{cfg->direct_method_timeout} * 1000};
        switch (dravink::script_run(command.c_str(), hooks)) {
            case dravink::script_result::not_started:
                return;
            case dravink::script_result::timed_out:
                DLOG_ERROR(
                    "[mqtt] direct method script-%u.sh ended at its time limit of %d s "
                    "(direct_method_timeout) [%s]",
                    slot + 1, cfg->direct_method_timeout, topic);
                break;
            case dravink::script_result::stopped:
                DLOG_WARN("[mqtt] direct method script-%u.sh ended at the stop [%s]", slot + 1,
                          topic);
                break;
            case dravink::script_result::succeeded:
                success = true;
                break;
            case dravink::script_result::failed:
                break;
        }
        DLOG("[mqtt] direct method exec resp [%s]", topic);
    }
    const direct_method_cfg &method = cfg->direct_method[slot];
    direct_methods_resp(topic, success, cfg_cstr(success ? method.resp_ok : method.resp_fail));
}

void direct_methods_refuse(std::uint32_t slot, const cfg_info *cfg, const char *topic) noexcept {
    if (!cfg || !topic || slot >= CFG_DIRECT_METHOD_MAX) return;
    direct_methods_resp(topic, false, cfg_cstr(cfg->direct_method[slot].resp_fail));
}
