#include "init/init_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/base64.h"
#include "config/tls_mode.h"
#include "init/file_commands.h"
#include "init/file_io.h"
#include "init/ini_text.h"
#include "init/init_paths.h"
#include "init/settings.h"
#include "init/token_program.h"

namespace dravink {

namespace {

namespace paths = init_paths;

// The launch: a fixed text, run through the shell, which puts the daemon in
// the background and returns at once.
void launch_daemon() {
    if (std::system(paths::launch) != 0) {
        // The daemon's own log says why it did not start.
    }
}

// A message for the log file. If even the log cannot be written, standard
// error is the last place left to say so.
void log_message(std::string_view message) {
    if (const int err = file_append(paths::log_file, message)) {
        std::fprintf(stderr, "dravink-init: can't write %s: %s\n", paths::log_file,
                     std::strerror(err));
        std::fwrite(message.data(), 1, message.size(), stderr);
    }
}

std::string write_failure(const char *path, int err) {
    return "Can't write " + std::string(path) + ": " + std::strerror(err) + "\n";
}

// The failure path: nothing is launched and the old listings go.
int fail(std::string_view message) {
    log_message(message);
    remove_file(paths::map);
    remove_file(paths::ex_map);
    return INIT_FAILED;
}

// Decodes a stored base64 value into path. The decoded data is used as
// text, so it ends at its first zero byte; an empty text writes nothing.
void unpack(std::string_view encoded, const char *path, file_access access) {
    std::string text = base64_decode_bytes(encoded);
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) return;
    if (const int err = file_write(path, text, access)) log_message(write_failure(path, err));
}

mqtt_password password_for(const settings &s) {
    if (s.mqtt_sasgen != 0 && !s.mqtt_pwd.empty()) {
        const std::string resource =
            std::string(s.mqtt_addr) + "/devices/" + std::string(s.client_id);
        return {token_first_line(paths::tokmint, resource, std::string(s.mqtt_pwd)), true};
    }
    return {std::string(s.mqtt_pwd), false};
}

std::string script_path(int n) {
    return paths::script_prefix + std::to_string(n) + ".sh";
}

}  // namespace

int init_run() {
    // The record's texts point into the file's contents, which live to the end.
    const settings_file file = settings_file::load(paths::settings);
    const settings s = settings_read(file);

    make_dirs(paths::etc_dir);
    // An unknown TLS mode would reach the daemon as it is and leave it
    // without the TLS the operator asked for: nothing is started on it.
    if (!settings_tls_known(s.mqtt_tls_text))
        return fail("DRAVINK_MQTT_TLS=" + std::string(s.mqtt_tls_text.substr(0, 64)) +
                    " is not a known TLS setting (" + TLS_MODES_KNOWN +
                    "): dravink is not started\n");
    remove_matching(paths::etc_dir, paths::stale_etc);

    unpack(s.csv, paths::csv, file_access::shared);
    unpack(s.ca, paths::ca_crt, file_access::shared);
    unpack(s.localcert, paths::local_crt, file_access::shared);
    unpack(s.localkey, paths::local_key, file_access::owner);

    if (!file_exists(paths::csv)) return fail("Can't find CSV config file in Morvane\n");

    if (s.enable == 0) {
        log_message("dravink is disabled.\n");
        return INIT_DISABLED;
    }

    remove_file(paths::config);
    const std::string ini = ini_text(s, password_for(s), file_exists(paths::ca_crt));
    // A daemon started on half a configuration could connect without the TLS
    // asked for, so a file that cannot be written whole stops the launch.
    if (const int err = file_write(paths::config, ini, file_access::owner))
        return fail(write_failure(paths::config, err));

    if (s.mqtt_tls == 1 && !file_exists(paths::ca_crt))
        return fail("Can't find CA Certificate file in Morvane\n");
    if (s.mqtt_tls == 2) {
        if (!file_exists(paths::local_crt))
            return fail("Can't find Local Certificate file in Morvane\n");
        if (!file_exists(paths::local_key))
            return fail("Can't Local Private Key file in Morvane\n");
    }

    remove_matching(paths::run_dir, paths::stale_scripts);
    for (int n = 1; n <= SETTINGS_DIRECT_METHODS; ++n) {
        // Written executable by their owner: no separate chmod is needed.
        unpack(s.direct_method[n - 1].script, script_path(n).c_str(), file_access::program);
    }

    log_message(paths::launch);
    log_message("\n");
    launch_daemon();
    return INIT_STARTED;
}

}  // namespace dravink
