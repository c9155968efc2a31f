// Every fixed path of the daemon, in one place. Each path is written here
// once; the texts that contain one (the log set-up's shell commands, the log
// configuration) are joined from it at compile time, so no other file of the
// daemon spells a path. dravink-init keeps its own paths: it shares only the
// INI library with the daemon.
#pragma once

#include <cstddef>

namespace dravink {

// A zero-terminated text of N - 1 characters held by value, so that texts
// can be joined in constant expressions.
template <std::size_t N>
struct fixed_text {
    char text[N] = {};

    constexpr const char *c_str() const noexcept { return text; }
    static constexpr std::size_t size() noexcept { return N - 1; }
};

namespace detail {

template <typename T>
struct text_length;
template <std::size_t N>
struct text_length<char[N]> {
    static constexpr std::size_t value = N - 1;
};
template <std::size_t N>
struct text_length<fixed_text<N>> {
    static constexpr std::size_t value = N - 1;
};

template <std::size_t N>
constexpr const char *chars_of(const char (&text)[N]) noexcept {
    return text;
}
template <std::size_t N>
constexpr const char *chars_of(const fixed_text<N> &text) noexcept {
    return text.text;
}

}  // namespace detail

// The parts (string literals, char arrays or fixed_texts) one after the other.
template <typename... Parts>
constexpr auto text_join(const Parts &...parts) noexcept {
    fixed_text<(detail::text_length<Parts>::value + ... + 1)> out;
    std::size_t at = 0;
    const auto append = [&](const char *chars, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out.text[at++] = chars[i];
    };
    (append(detail::chars_of(parts), detail::text_length<Parts>::value), ...);
    return out;
}

namespace paths {

// The daemon's working directory: log, connection state, listings. It is
// made in tmp_dir and its files are opened through it by their names
// (config/run_dir.h).
inline constexpr char tmp_dir[] = "/tmp";
inline constexpr char run_dir_name[] = "dravink";
inline constexpr char run_dir[] = "/tmp/dravink/";
inline constexpr char log_file_name[] = "dravink.log";
inline constexpr char conn_state_name[] = "mqtt_conn_state";
// Sparkplug B: the birth/death sequence number of the latest connection.
inline constexpr char sparkplug_bdseq_name[] = "sparkplug_bdseq";
inline constexpr auto log_file = text_join(run_dir, log_file_name);
// Every log file, the rotated ones included (a shell pattern).
inline constexpr auto log_files_pattern = text_join(log_file_name, "*");
// The direct-method scripts: the prefix, the script's number (from 1), the suffix.
inline constexpr auto script_file_prefix = text_join(run_dir, "script-");
inline constexpr char script_file_suffix[] = ".sh";
// The shell that runs them.
inline constexpr char shell[] = "/bin/sh";
// The log configuration, in tmp_dir itself.
inline constexpr char log_conf_name[] = "dravink_zlog.conf";
inline constexpr auto log_conf = text_join(tmp_dir, "/", log_conf_name);

// Checks the broker in mutual TLS when no CA file is configured.
inline constexpr char system_ca_bundle[] = "/etc/ssl/certs/ca-certificates.crt";

// The router's serial ports, by the names of the mapping file.
inline constexpr char tty_port1[] = "/dev/ttyS0";  // "Expansion Port1"
inline constexpr char tty_port2[] = "/dev/ttyS1";  // "Expansion Port2"
inline constexpr char tty_usb[] = "/dev/ttyUSB0";  // "USB Port"

}  // namespace paths

}  // namespace dravink
