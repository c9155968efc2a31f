// TLS set-up of the MQTT client from the "mqtt_ssltls" mode and the CA,
// certificate and key settings.
//
// Mode 0 uses no TLS. Mode 1 checks the broker's certificate against the CA
// file. Mode 2 adds the client certificate and key; without a CA file it
// checks against the system bundle. Whenever a TLS mode is asked for but
// cannot be set up, the client is TLS-blocked: it must never connect in the
// clear instead. A mode that is none of these (config/tls_mode.h) blocks the
// client too, with one line naming the key, the value and the known modes.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

struct mosquitto;

namespace dravink {

// What the settings ask for, decided without touching the library, so the
// whole table can be checked on its own.
struct tls_plan {
    bool wanted = false;    // the mode asks for TLS
    bool call_set = false;  // call mosquitto_tls_set with the three files below
    const char *cafile = nullptr;
    const char *certfile = nullptr;      // null in mode 1
    const char *keyfile = nullptr;       // null in mode 1
    bool log_set_error = false;          // log a failed call (the system bundle case)
    std::vector<const char *> messages;  // log lines, in order, before the call
    // A line the operator sees whether or not logging is on (base/notice.h):
    // why the client never connects. Empty for none.
    std::string notice;
};

// The plan for cfg. The file names point into cfg (or are the fixed system
// bundle path) and live as long as cfg does.
tls_plan tls_plan_for(const cfg_info &cfg);

}  // namespace dravink

// Applies the plan for cfg to mosq (which may be null: the call then fails)
// and logs its lines. Before the library is given the files, each one that
// cannot be read (missing, no permission, not a regular file) is named in a
// line the operator sees whether or not logging is on; the library then
// refuses it and the client is blocked. Returns 1 when the client is
// TLS-blocked, 0 otherwise. Called once by mqtt_init on the main thread.
int mqtt_tls_setup(mosquitto *mosq, const cfg_info &cfg);

// A line of the library at its error level (OpenSSL's errors of a refused
// handshake, a CA file it could not load): logged as "[mqtt] TLS: <text>".
// When the handshake was refused because the broker's certificate failed
// its verification, the first such line is followed by the verification's
// own reason ("[mqtt] TLS: the broker's certificate is not trusted:
// self-signed certificate in certificate chain"), which the library's text
// ("certificate verify failed") does not carry. Main thread, from the log
// callback, while the library still holds the connection's TLS state.
void mqtt_tls_library_error(mosquitto *mosq, const char *text) noexcept;
