// The daemon's INI file as dravink-init writes it from the settings: every
// line in its fixed order, values the daemon's reader would change written in
// quotes, lines too long for their buffer cut (ini_line.h).
//
// Called once on dravink-init's only thread; pure.
#pragma once

#include <string>

#include "init/settings.h"

namespace dravink {

// Where the MQTT password comes from.
struct mqtt_password {
    // The settings' password, or the token program's first line (its line
    // feed kept, so an empty line follows the password line).
    std::string text;
    bool from_token = false;
};

// The whole file. ca_file_exists says whether /tmp/dravink/etc/ca.crt is
// there (it names the CA file only then).
std::string ini_text(const settings &s, const mqtt_password &password, bool ca_file_exists);

}  // namespace dravink
