// Every fixed path of the daemon and of dravink-init, in one place.
#pragma once

namespace dravink::paths {

// Ends in a slash, so a file name can be appended directly. The paths below spell the directory
// out again, so moving it means editing them too.
inline constexpr const char *run_dir = "/tmp/dravink/";
inline constexpr const char *log_file = "/tmp/dravink/dravink.log";
// Lies beside run_dir, not in it, so emptying that directory leaves this file in place.
inline constexpr const char *log_conf = "/tmp/dravink_zlog.conf";
// Rewritten by mqtt_conn_state_write only when the code changes, as code, time in seconds and
// error text separated by commas.
inline constexpr const char *conn_state = "/tmp/dravink/mqtt_conn_state";
inline constexpr const char *config = "/tmp/dravink/config";
inline constexpr const char *csv = "/tmp/dravink/etc/config.csv";
inline constexpr const char *map = "/tmp/dravink/dravink_map.txt";
inline constexpr const char *ex_map = "/tmp/dravink/ex_dravink_map.txt";
inline constexpr const char *ca_crt = "/tmp/dravink/etc/ca.crt";
inline constexpr const char *local_crt = "/tmp/dravink/etc/local.crt";
inline constexpr const char *local_key = "/tmp/dravink/etc/local.key";
inline constexpr const char *system_ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
inline constexpr const char *settings = "/opt/dravink/etc/settings";
inline constexpr const char *daemon_bin = "/opt/dravink/bin/dravink";
inline constexpr const char *tokmint_bin = "/opt/dravink/bin/tokmint";

inline constexpr const char *tty_port1 = "/dev/ttyS0";
inline constexpr const char *tty_port2 = "/dev/ttyS1";
inline constexpr const char *tty_usb = "/dev/ttyUSB0";

}  // namespace dravink::paths
