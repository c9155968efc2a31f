// The five write encoders: one value, read as the entry's MQTT data type,
// becomes a write request of the entry's Modbus data type on the engine's
// write queue (engine/mbwrite_queue.h). The arithmetic is in write/encode.h.
//
// Called on the MQTT thread by the JSON write path (write/write2mb.h) and by
// the custom inbound messages, for entries whose value count is 1. The entry
// is borrowed; the request carries its own copy of the value. Nothing is
// returned: a request is queued and "[modbus] write: <name>=<value>" logged,
// or, when the Modbus data type cannot take the value, only
// "[modbus] (<name>) incorrect modbus data type (<what>)" is logged. A null
// entry does nothing.
#pragma once

#include <cstdint>

struct mapdata_entry;

void bool2MbDataType(const mapdata_entry *entry, std::uint8_t v) noexcept;
void double2MbDataType(const mapdata_entry *entry, double v) noexcept;
void int2MbDataType(const mapdata_entry *entry, std::int64_t v) noexcept;
void uint2MbDataType(const mapdata_entry *entry, std::uint64_t v) noexcept;
// text: NUL-terminated; a null text writes the empty text.
void string2MbDataType(const mapdata_entry *entry, const char *text) noexcept;
