// The text of an entry's JSON message, made without building the message
// anew. The poll thread keeps one message object and updates it in place for
// each message - the time, the value, the integers, and the entry's own
// texts - before it is serialised into a buffer reused from message to
// message. An entry's texts (topic, name, address, custom texts) are JSON
// strings it keeps (attached to the entry, mapping/entry_attachment.h), so
// moving from one entry to the next swaps references instead of copying
// text; the empty texts of all entries share one string. The members, their
// order and every byte of the text are those of a message built from scratch
// (json_message.h); only the allocations are saved: the new time text and
// the serialiser's own two. With json_msg_value_number the object is
// serialised by publish/value_numbers.h into a text reused likewise.
//
// Poll thread only (the publishing hook); any other thread that calls it
// gets an object and a buffer of its own. The entry is borrowed; its
// attachment is created here and released with the entry.
#pragma once

#include <cstddef>

struct mapdata_entry;

// The message text of the entry, zero-terminated, with its length in
// *length when given. Valid until the next call on the same thread. Null,
// with nothing to publish, when the object or the text cannot be made.
const char *entry_message_text(mapdata_entry *entry, std::size_t *length = nullptr) noexcept;
