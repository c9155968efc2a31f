// The group message: one JSON array of the objects of several entries that
// share group number and topic, published on that topic.
//
// Installed by the lifecycle as the engine's group hook (mb_group_send); runs
// on the poll thread. The entries are borrowed; their values are decoded
// (entry->value is written) while their objects are built.
#pragma once

#include <string>

struct mapdata_entry;

// Builds the array of the members' objects (fill_entry_json), in order; an
// object that cannot be appended is left out. The array serialised as every
// message is (with json_msg_value_number, publish/value_numbers.h) goes into
// text and the objects appended into *objects. False, with nothing to send,
// when the array or its text cannot be made.
bool group_message_text(mapdata_entry *const *members, int count, std::string &text,
                        unsigned *objects) noexcept;

// group_message_text; when the array serialises, logs "[mqtt] send(%s):
// group %u, %u objects" (the first member's topic and group number, the
// objects appended) and publishes it with send_message.
void publish_group_message(mapdata_entry *const *members, int count) noexcept;
