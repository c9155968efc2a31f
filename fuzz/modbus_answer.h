// One Modbus transaction driven by a fuzz input: the master sends a request
// chosen by the input and receives the rest of the input as the answer, over
// a socket pair, through the framing's real receive and check code. After it
// the result is checked against the answer as an independent reader sees it:
// a call that succeeds must have been answered by exactly that unit, to that
// function and transaction, and must give back exactly the values the answer
// carries; a call that fails must leave the caller's buffer untouched.
// A broken rule aborts, so libFuzzer reports the input.
//
// Input: byte 0 request kind (function 1, 2, 3, 4, 5, 6, 15 or 16), byte 1
// unit, bytes 2-3 address, bytes 4-5 quantity or value, byte 6 flags (bit 0:
// give the answer the request's transaction identifier; bit 1: mend the
// answer's MBAP length, CRC or LRC; bit 2, ASCII only: the answer is given in
// held binary form and is written out as an ASCII line), then the answer.
//
// Called by the Modbus fuzz targets on libFuzzer's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modbus/modbus.h"

namespace dravink::fuzz {

enum class framing { tcp, rtu, ascii };

void modbus_transaction(framing kind, const std::uint8_t *data, std::size_t size);

}  // namespace dravink::fuzz
