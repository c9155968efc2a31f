// What a serial port of the router needs beyond its line settings. The
// engine gives it to a port's context when it creates one
// (engine/mbdevice.cpp) and the configuration checker counts it in the line
// time of its poll budget, so that both apply the same rule.
//
// Constant; any thread.
#pragma once

#include <cstring>

#include "base/paths.h"

namespace dravink {

// The transceiver of Expansion Port2 needs this long between switching to
// send and the first byte of a request; the other ports need no pause.
inline constexpr int TTY_PORT2_PRE_WRITE_MS = 20;

// The pause before each request on the port at device (its path, as the
// mapping file names it), in milliseconds; 0 for none.
inline int serial_pre_write_ms(const char *device) noexcept {
    return device && std::strcmp(device, paths::tty_port2) == 0 ? TTY_PORT2_PRE_WRITE_MS : 0;
}

}  // namespace dravink
