// Consistent copies of an entry's stored read data for threads other than
// the poll thread.
//
// The poll thread stores raw, raw_array and poll_time under the entry's
// data_lock (mapping/mapdata.h) while it polls; a reader on another thread
// (the custom message task) copies them under the same lock, so it never
// sees a value that is half old and half new. The poll thread itself, and
// the publishing hook it calls, read the fields directly.
//
// Its names are dravink::entry_*, as those of the other entry_ files.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "mapping/mapdata.h"

namespace dravink {

struct entry_snapshot_data {
    std::uint8_t raw[MAPDATA_VALUE_SIZE + 2];
    std::uint8_t raw_array[MAPDATA_RAW_ARRAY_SIZE];
    timeval poll_time;
};

// Copies the entry's raw, raw_array and poll_time as they were at one moment.
// Any thread; blocks at most for one store of the poll thread.
void entry_snapshot(const mapdata_entry &entry, entry_snapshot_data *out) noexcept;

// Only raw, or only raw_array, as they were at one moment: what a reader of a
// single value, or of an array entry, needs. Any thread.
void entry_snapshot_raw(const mapdata_entry &entry,
                        std::uint8_t (&raw)[MAPDATA_VALUE_SIZE + 2]) noexcept;
void entry_snapshot_raw_array(const mapdata_entry &entry,
                              std::uint8_t (&raw_array)[MAPDATA_RAW_ARRAY_SIZE]) noexcept;

// Whether the poll thread has stored a read of the entry yet (its poll time
// is set at every stored read). Any thread.
bool entry_ever_read(const mapdata_entry &entry) noexcept;

// Whether the entry's values are stale: its latest read failed, or its
// device is not connected (so none is read). Set and cleared by the thread
// that polls the entry (stale false after a stored read); read from any
// thread.
bool entry_stale(const mapdata_entry &entry) noexcept;
void entry_set_stale(mapdata_entry &entry, bool stale) noexcept;

// The poll thread's stores (under the entry's data lock). size bytes of data
// go to the start of raw (at most MAPDATA_VALUE_SIZE, the rest of raw and its
// terminator are left as they are), or to the start of raw_array.
void entry_store_raw(mapdata_entry &entry, const void *data, std::size_t size) noexcept;
void entry_store_raw_array(mapdata_entry &entry, const void *data, std::size_t size) noexcept;
void entry_store_poll_time(mapdata_entry &entry, const timeval &when) noexcept;

}  // namespace dravink
