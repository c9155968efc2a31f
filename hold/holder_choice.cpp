/*
 * Copies the bounds, directory, sync flag and clock a holder needs into plain values and returns
 * the operations table its set-up gives back.
 */
#include "hold/holder_choice.h"

#include <cstddef>
#include <string>

#include "base/mono_clock.h"
#include "hold/outbox.h"
#include "hold/store_forward.h"

namespace dravink {

const holder *holder_choose(send_window *window, const cfg_info &cfg) {
    store_forward_reset();
    if (cfg_buffer_enabled(cfg)) {
        const store_forward_settings settings{
            static_cast<std::size_t>(cfg_buffer_bound(cfg)),
            cfg_given(cfg.buffer_dir) ? *cfg.buffer_dir : std::string(), cfg.buffer_sync != 0,
            mono_now_us};
        return store_forward_setup(window, settings);
    }
    // A negative limit becomes 0 before the cast, which would turn -1 into a huge bound.
    return outbox_setup(window,
                        static_cast<std::size_t>(cfg.mqtt_queue_max < 0 ? 0 : cfg.mqtt_queue_max));
}

}  // namespace dravink
