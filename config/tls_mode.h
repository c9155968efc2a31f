// The TLS modes of the MQTT client ("mqtt_ssltls" in the daemon's INI file,
// DRAVINK_MQTT_TLS in the router's settings), in one place for the daemon,
// dravink-check and dravink-init.
//
// A value that is none of them never means "no TLS": the client would then
// send the user name and password in the clear to a broker the operator
// meant to reach over TLS. Each program refuses it instead.
//
// Part of the INI library, which dravink-init shares; pure, any thread.
#pragma once

#include <optional>
#include <string_view>

namespace dravink {

inline constexpr int TLS_MODE_NONE = 0;    // plain MQTT
inline constexpr int TLS_MODE_SERVER = 1;  // the broker's certificate checked against the CA file
inline constexpr int TLS_MODE_MUTUAL = 2;  // and the client's own certificate and key

// For the lines that refuse a value.
inline constexpr const char *TLS_MODES_KNOWN =
    "0 no TLS, 1 TLS with the broker's certificate checked, 2 mutual TLS";

inline bool tls_mode_known(long mode) {
    return mode >= TLS_MODE_NONE && mode <= TLS_MODE_MUTUAL;
}

// The mode an INI value names, read by the INI reader's number rules (base 16
// when its second character is x or X, else base 10), or nothing when the
// value is not wholly such a number or is no known mode ("3", "-1", "true",
// "1x", "ERROR"). An empty value is the default, no TLS.
std::optional<int> tls_mode_parse(std::string_view value);

}  // namespace dravink
