// Packing one converted element of an array write into the raw data of the
// whole run, with the entry's word order and nibble swap applied per element
// (the write thread sends array data unchanged).
//
// Called on the MQTT thread by the array fill variants (write/array_write.h);
// the entry is borrowed, data belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/mbwrite_queue.h"
#include "write/encode.h"

struct mapdata_entry;

using wr_data = std::span<std::uint8_t, MBWRITE_ARRAY_SIZE>;

// Function code 16, q registers per value (the entry's data_length):
//   String   q capped at 32; the text's first 2q bytes, bytes of each register
//            exchanged under word order Word, nibbles swapped when the entry
//            says so, at bytes 2qi..2qi+2q-1;
//   numbers  q = 1: the low 16 bits (a Float's upper 16 bits, a Boolean 0 or
//            1); q = 2: the low 32 bits; q = 4: the value widened to 64 bits
//            (a Float as a double); each reordered with reorder_value and
//            stored in host order at bytes 2qi, 4i or 8i.
// Function code 15: byte i is 1 when the value is not zero (a Boolean's own
//   0 or 1), else 0; a text is not stored, logged as "(Incorrect FC)", and
//   still counts as placed.
// Logs a "[modbus] <ip>:(pre) ..." line for what it placed. Returns 0, or -1
// for a Boolean with 2 or 4 registers, a number with 0, 3 or more than 4,
// another function code, or a place beyond the buffer.
int wrDataFill(const mapdata_entry *entry, wr_data data, std::size_t index,
               const dravink::wr_element &element) noexcept;
