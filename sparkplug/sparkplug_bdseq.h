// The birth/death sequence number (bdSeq) across restarts of the daemon:
// the number of the latest connection is kept in /tmp/dravink/sparkplug_bdseq
// (one decimal number, no newline), written through the verified run
// directory as the connection-state file is, never through a link. A
// restart takes the number after it, so a host sees the number of every new
// connection go up by one (modulo 256) even when the daemon was killed.
//
// dir: a directory descriptor (the run directory; -1: nothing is kept, every
// start begins at 0). Main thread.
#pragma once

#include <cstdint>

namespace dravink::sparkplug {

// The number the next connection uses: one above the kept number, or 0 when
// none is kept or the file does not hold a number 0 to 255.
std::uint8_t bdseq_next_start(int dir) noexcept;

// Keeps n as the number of the latest connection. False when the file
// cannot be written.
bool bdseq_keep(int dir, std::uint8_t n) noexcept;

}  // namespace dravink::sparkplug
