// Sleeping until a process flag (base/flags.h) changes, instead of looking at
// the flags again and again.
//
// A thread that waits for a change (the custom message task) takes
// flag_changes(), then looks at the flags, then calls flag_wait with the
// count it took: a change announced in between ends the wait at once, so no
// change is missed. Whoever stores a new value into g_quit, g_mqtt_connected
// or g_mb_start_polling calls flag_changed() after the store.
//
// Any thread. The lock inside is a leaf: held only within these calls.
#pragma once

#include <cstdint>

namespace dravink {

// The number of changes announced so far.
std::uint64_t flag_changes() noexcept;

// Announces a change and wakes every thread in flag_wait.
void flag_changed() noexcept;

// Returns once a change has been announced after seen (a count taken from
// flag_changes), or when timeout_us microseconds have passed; at once when
// timeout_us is 0 or less.
void flag_wait(std::uint64_t seen, std::int64_t timeout_us) noexcept;

}  // namespace dravink
