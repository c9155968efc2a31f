// Decoding an entry's raw value into its decoded value, in the form of the
// entry's MQTT data type.
//
// Called on the thread that publishes the entry: the poll thread (publishing
// hook and group check) or, with custom messages on, the custom message
// task. Each decoder reads entry->raw, data_type and data_length and writes
// entry->value; none takes a lock or allocates. The entry is borrowed.
#pragma once

#include <cstdint>

struct mapdata_entry;

// Short name of a data type code for log lines: "bool", "int", "uint",
// "float", "long int", "ulong int", "string", or "unknown". Static text.
const char *data_type_name(std::int32_t code) noexcept;

// Each decoder does nothing for a null entry. The four numeric decoders log
// one "[mqtt data] ..." line with the source and the result. Results:
//   bool  -> value.flag (0 or 1)   float -> value.f64
//   int   -> value.i64             uint  -> value.u64
// A numeric source whose registers per value is not 1, 2 or 4 has no rule:
// a Float source and the Boolean target leave the value as it was, an integer
// source gives 0; no line is logged then.
void mbdata2mqtt_bool(mapdata_entry *entry) noexcept;
void mbdata2mqtt_float(mapdata_entry *entry) noexcept;
void mbdata2mqtt_int(mapdata_entry *entry) noexcept;
void mbdata2mqtt_uint(mapdata_entry *entry) noexcept;

// value.text: the 64 raw bytes for a String source (the text ends at the first
// zero byte); for any other source an empty text, or the single byte 1 when
// the first raw byte is not 0. Logs nothing.
void mbdata2mqtt_string(mapdata_entry *entry) noexcept;

// The same five, reading the raw value from raw (MAPDATA_VALUE_SIZE + 2 bytes)
// instead of entry->raw: for a thread other than the poll thread, which takes
// a consistent copy first (dravink::entry_snapshot_raw, engine/entry_snapshot.h)
// because the poll thread stores raw meanwhile. Nothing for a null raw.
void mbdata2mqtt_bool(mapdata_entry *entry, const std::uint8_t *raw) noexcept;
void mbdata2mqtt_float(mapdata_entry *entry, const std::uint8_t *raw) noexcept;
void mbdata2mqtt_int(mapdata_entry *entry, const std::uint8_t *raw) noexcept;
void mbdata2mqtt_uint(mapdata_entry *entry, const std::uint8_t *raw) noexcept;
void mbdata2mqtt_string(mapdata_entry *entry, const std::uint8_t *raw) noexcept;
