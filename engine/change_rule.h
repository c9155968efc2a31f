// The change rule: whether a stored read of an on-change entry (publish on
// change set) is published, or for a grouped entry marks it pending.
//
// Without a deadband and a heartbeat (CSV columns 28 and 29 empty or 0) a read
// is published when its data differ from the data stored before it, exactly
// as ever. With a deadband, a read is published only when the value it
// publishes (decoded and scaled) moved by at least the deadband from the value
// last published; any element of an array moving that far publishes the
// whole array; Boolean and String values keep the rule above. Until the
// entry has published once, the rule above decides. With a heartbeat, a read
// is also published when nothing of the entry was published for heartbeat
// seconds (counted from read start to read start, so it comes at the first
// read after that time: within one poll interval); the clock starts at the
// first read and again at every publish.
//
// Poll thread only, with no engine lock held: the state is the entry's
// `published` record (mapping/mapdata.h), which no other thread touches. The
// deadband comparison itself is the hook mb_deadband_check
// (engine/publish_hooks.h).
#pragma once

#include <cstdint>

#include "mapping/mapdata.h"

// At engine start, before polling: forgets what was published; an on-change
// entry with a deadband on a numeric value gets the room for its reference
// read data. When that memory
// cannot be had, logs it; the entry then publishes every change.
void change_rule_prepare(mapdata_entry &e) noexcept;

// After a stored read of an entry with publish_on_change set: whether it is
// published. changed: the read data differ from those stored before;
// read_us: monotonic start of the read.
bool change_rule_due(mapdata_entry &e, bool changed, std::int64_t read_us) noexcept;

// The entry's current read data went out (to the publishing hook, or in a
// group message): they become the reference of its deadband and its heartbeat
// starts again. Nothing for an entry without either.
void change_rule_published(mapdata_entry &e) noexcept;
