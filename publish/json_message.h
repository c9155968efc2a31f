// The JSON object that describes one mapping entry: time, topic, name,
// value and the enabled address and custom members, with the key names of
// the configuration.
//
// Called on the poll thread by the publishing hook and the group check. Reads
// g_cfg (read-only after start-up) and the entry's configuration, raw data
// and poll time through the entry pointer it is given; writes entry->value
// while decoding. The entry and the object are borrowed; members added to the
// object belong to it.
#pragma once

#include <jansson.h>
#include <sys/time.h>

#include <cstddef>

#include "base/json_owner.h"

struct mapdata_entry;
struct scaled_value;

// Size of the time text buffer: "YYYY-MM-DD HH:MM:SS.mmm" and room to spare.
inline constexpr std::size_t POLL_TIME_TEXT_SIZE = 512;

// The entry's poll time as the message shows it: local time
// "%Y-%m-%d %H:%M:%S" and ".%03d" milliseconds. Always terminated; empty
// when the seconds cannot be converted to local time.
void format_poll_time(const mapdata_entry *entry, char (&text)[POLL_TIME_TEXT_SIZE]) noexcept;

// The same for any wall-clock time (the custom messages show their send time).
void format_local_time(const timeval &when, char (&text)[POLL_TIME_TEXT_SIZE]) noexcept;

// Receives the members of an entry's message in the published order: a text
// of this message (the time), a text of the entry's configuration (topic,
// name, address, custom texts: the same in every message of the entry), an
// integer, the scaled value of a single-value entry, or the array value of an
// array entry (which the sink builds from the entry).
class member_sink {
  public:
    virtual void text(const char *name, const char *value) noexcept = 0;
    virtual void entry_text(const char *name, const char *value) noexcept = 0;
    virtual void integer(const char *name, json_int_t value) noexcept = 0;
    virtual void scaled(const char *name, const scaled_value &value) noexcept = 0;
    virtual void array(const char *name, mapdata_entry *e) noexcept = 0;

  protected:
    ~member_sink() = default;
};

// Hands the entry's members to sink, in the published order, decoding and
// scaling the value on the way (entry->value is written, the scaling line
// logged).
void put_entry_members(mapdata_entry *entry, member_sink &sink) noexcept;

// Adds the entry's members to an empty object, in the published order. A
// member whose value cannot be created (text that is not valid UTF-8) is left
// out; the others are still added.
void build_jason_content(mapdata_entry *entry, json_t *object) noexcept;

// build_jason_content when both are given; otherwise nothing.
void fill_entry_json(mapdata_entry *entry, json_t *object) noexcept;

// fill_entry_json for a message whose values go out as numbers
// (publish/value_numbers.h): also returns the value member as it was added,
// a new reference, when its form is a number's (the text of an Unsigned or
// Float value, or the array of an entry of a numeric MQTT data type); null
// otherwise and when either argument is null.
dravink::json_ptr fill_entry_json_numbers(mapdata_entry *entry, json_t *object) noexcept;
