// Which holder (hold/holder.h) a configuration asks for.
#pragma once

#include "config/config.h"
#include "hold/holder.h"
#include "hold/send_window.h"

namespace dravink {

// Store-and-forward when "buffer_messages" or "buffer_dir" is set, with
// buffer_messages messages (mqtt_queue_max without it); the outbox of
// mqtt_queue_max messages otherwise. Forgets the buffer of an earlier choice
// and sets the chosen one up with window (hold/outbox.h,
// hold/store_forward.h). Reads cfg, never the global configuration. Main
// thread, in mqtt_init, or between runs while nothing publishes.
const holder *holder_choose(send_window *window, const cfg_info &cfg);

}  // namespace dravink
