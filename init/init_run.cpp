#include "init/init_run.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/base64.h"
#include "config/safe_dir.h"
#include "config/tls_mode.h"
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

// The two directories every file goes into, both verified.
struct run_dirs {
    int run;
    int etc;
};

// A message for the log file. If even the log cannot be written, standard
// error is the last place left to say so.
void log_message(const run_dirs &dirs, std::string_view message) {
    if (const int err = file_append(dirs.run, paths::log_file, message)) {
        std::fprintf(stderr, "dravink-init: can't write %s/%s: %s\n", paths::run_dir,
                     paths::log_file, std::strerror(err));
        std::fwrite(message.data(), 1, message.size(), stderr);
    }
}

std::string write_failure(const char *dir, const char *name, int err) {
    return "Can't write " + std::string(dir) + "/" + name + ": " + std::strerror(err) + "\n";
}

// The failure path: nothing is launched and the old listings go.
int fail(const run_dirs &dirs, std::string_view message) {
    log_message(dirs, message);
    safe_file_remove(dirs.run, paths::map);
    safe_file_remove(dirs.run, paths::ex_map);
    return INIT_FAILED;
}

// A directory that another user could steer: nothing is written into it,
// nothing in it is removed, and the daemon is not started.
int refuse_dir(const char *path, const safe_dir &dir) {
    std::fprintf(stderr,
                 "dravink-init: %s %s: refused, nothing is written and dravink is not started\n",
                 path, safe_dir_describe(dir).c_str());
    return INIT_FAILED;
}

// Decodes a stored base64 value into dir/name. The decoded data is used as
// text, so it ends at its first zero byte; an empty text writes nothing.
void unpack(const run_dirs &dirs, std::string_view encoded, int dir, const char *dir_path,
            const char *name, file_access access) {
    std::string text = base64_decode_bytes(encoded);
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) return;
    if (const int err = file_write(dir, name, text, access))
        log_message(dirs, write_failure(dir_path, name, err));
}

// The password, or why there is none: a token program that did not end in
// time, or printed no line of a token's size, gives a password known to be
// wrong (or none at all), so nothing is started on it.
mqtt_password password_for(const settings &s, std::string *refusal) {
    if (s.mqtt_sasgen != 0 && !s.mqtt_pwd.empty()) {
        const std::string resource =
            std::string(s.mqtt_addr) + "/devices/" + std::string(s.client_id);
        const token_result token = token_run(paths::tokmint, resource, std::string(s.mqtt_pwd));
        const std::string program = "The token program " + std::string(paths::tokmint);
        switch (token.status) {
            case token_status::done:
                break;
            case token_status::timed_out:
                *refusal = program + " did not end within " +
                           std::to_string(TOKEN_TIME_MAX.count() / 1000) +
                           " seconds: it was ended and dravink is not started\n";
                break;
            case token_status::too_long:
                *refusal = program + " printed more than " + std::to_string(TOKEN_LINE_MAX) +
                           " bytes without a line end: it was ended and dravink is not started\n";
                break;
        }
        return {token.line, true};
    }
    return {std::string(s.mqtt_pwd), false};
}

std::string script_name(int n) {
    return paths::script_prefix + std::to_string(n) + ".sh";
}

// A line too long for its reader is not read at all: said, so that a value
// that seems to be missing has its reason in the log.
void report_dropped(const settings &s, const run_dirs &dirs) {
    for (const settings_dropped_line &d : s.dropped)
        log_message(dirs, "Line " + std::to_string(d.line) + " of the settings is longer than " +
                              std::to_string(d.limit) + " bytes: its " + d.key + " is not read\n");
}

int convert(const settings &s, const run_dirs &dirs) {
    report_dropped(s, dirs);
    // An unknown TLS mode would reach the daemon as it is and leave it
    // without the TLS the operator asked for: nothing is started on it.
    if (!settings_tls_known(s.mqtt_tls_text))
        return fail(dirs, "DRAVINK_MQTT_TLS=" + std::string(s.mqtt_tls_text.substr(0, 64)) +
                              " is not a known TLS setting (" + TLS_MODES_KNOWN +
                              "): dravink is not started\n");
    safe_remove_matching(dirs.etc, paths::stale_etc);

    unpack(dirs, s.csv, dirs.etc, paths::etc_dir, paths::csv, file_access::shared);
    unpack(dirs, s.ca, dirs.etc, paths::etc_dir, paths::ca_crt, file_access::shared);
    unpack(dirs, s.localcert, dirs.etc, paths::etc_dir, paths::local_crt, file_access::shared);
    unpack(dirs, s.localkey, dirs.etc, paths::etc_dir, paths::local_key, file_access::owner);

    if (!file_exists(dirs.etc, paths::csv))
        return fail(dirs, "Can't find CSV config file in Morvane\n");

    if (s.enable == 0) {
        log_message(dirs, "dravink is disabled.\n");
        return INIT_DISABLED;
    }

    safe_file_remove(dirs.run, paths::config);
    std::string refusal;
    const mqtt_password password = password_for(s, &refusal);
    if (!refusal.empty()) return fail(dirs, refusal);
    const std::string ini = ini_text(s, password, file_exists(dirs.etc, paths::ca_crt));
    // A daemon started on half a configuration could connect without the TLS
    // asked for, so a file that cannot be written whole stops the launch.
    if (const int err = file_write(dirs.run, paths::config, ini, file_access::owner))
        return fail(dirs, write_failure(paths::run_dir, paths::config, err));

    if (s.mqtt_tls == 1 && !file_exists(dirs.etc, paths::ca_crt))
        return fail(dirs, "Can't find CA Certificate file in Morvane\n");
    if (s.mqtt_tls == 2) {
        if (!file_exists(dirs.etc, paths::local_crt))
            return fail(dirs, "Can't find Local Certificate file in Morvane\n");
        if (!file_exists(dirs.etc, paths::local_key))
            return fail(dirs, "Can't Local Private Key file in Morvane\n");
    }

    safe_remove_matching(dirs.run, paths::stale_scripts);
    for (int n = 1; n <= SETTINGS_DIRECT_METHODS; ++n) {
        // Written executable by their owner: no separate chmod is needed.
        unpack(dirs, s.direct_method[n - 1].script, dirs.run, paths::run_dir,
               script_name(n).c_str(), file_access::program);
    }

    log_message(dirs, paths::launch);
    log_message(dirs, "\n");
    launch_daemon();
    return INIT_STARTED;
}

}  // namespace

int init_run() {
    // The record's texts point into the file's contents, which live to the end.
    const settings_file file = settings_file::load(paths::settings);
    const settings s = settings_read(file);

    const unique_fd tmp(::open(paths::tmp, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const safe_dir run = safe_dir_open(tmp.get(), paths::run_dir_name, true, 0755);
    if (!run.ok()) return refuse_dir(paths::run_dir, run);
    const safe_dir etc = safe_dir_open(run.fd.get(), paths::etc_dir_name, true, 0755);
    if (!etc.ok()) {
        // The run directory itself is sound: the line goes into its log too.
        const std::string line = std::string(paths::etc_dir) + " " + safe_dir_describe(etc) +
                                 ": refused, nothing is written and dravink is not started\n";
        const run_dirs log_only{run.fd.get(), -1};
        log_message(log_only, line);
        return refuse_dir(paths::etc_dir, etc);
    }
    return convert(s, run_dirs{run.fd.get(), etc.fd.get()});
}

}  // namespace dravink
