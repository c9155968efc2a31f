// Array writes: an entry whose value count is above 1 stands for a run of
// equal values at consecutive Modbus addresses and is written in one go. The
// received JSON array is converted element by element into the raw data of
// the whole run (write/array_fill.h), and one array request is queued for
// the write thread (mbwrite_req_add_array). If any element fails, nothing is
// written.
//
// Called on the MQTT thread: writeArray2mb by write2mb, value2mbdataArray
// also by the custom inbound messages. Entries and JSON values are borrowed
// for the call; data belongs to the caller.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "write/array_fill.h"

struct mapdata_entry;

// Logs "[mqtt] write: not array value", "[mqtt] write: array size <=1" or
// "[mqtt] write: array size (<n>) != <count>" and stops when the value is not
// an array of exactly the entry's value count (at least 2) elements. An
// element that is null, an object or an array stops the write silently.
void writeArray2mb(const mapdata_entry *entry, const json_t *value) noexcept;

// Converts element index, given as text, and places it into data: reads it
// as the entry's MQTT data type ("[mqtt] recv: array_idx=..." line), converts
// it with the arithmetic of the single-value encoder (write/encode.h) and
// packs it with wrDataFill. Returns 0, or -1 after logging the reason: an
// unrecognised Boolean text ("[mqtt] recv error: array_idx=..."), a text that
// does not begin with a number for a numeric type ("... is not a number"),
// a type mismatch ("incorrect modbus data type"), an integer its registers
// cannot hold ("... out of range ..., write refused"), a text that would end at
// or beyond byte 2000 ("incorrect string length"); a function code other
// than 15 or 16 fails without a line.
int value2mbdataArray(const mapdata_entry *entry, std::size_t index, const char *text,
                      wr_data data) noexcept;

// The array counterparts of int2MbDataType and uint2MbDataType: convert v and
// pack it; 0 or -1 as wrDataFill, or -1 after the mismatch line.
int int2MbDataTypeFill(const mapdata_entry *entry, wr_data data, std::size_t index,
                       std::int64_t v) noexcept;
int uint2MbDataTypeFill(const mapdata_entry *entry, wr_data data, std::size_t index,
                        std::uint64_t v) noexcept;
