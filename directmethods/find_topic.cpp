// Matching a received message against the direct-method slots (MQTT thread).
#include <cstring>
#include <string_view>

#include "base/log.h"
#include "config/config.h"
#include "directmethods/command_line.h"
#include "directmethods/direct_methods.h"
#include "directmethods/worker.h"
#include "mqtt/inbound_topic.h"

namespace {

// The number of leading characters the inbound rule compares: the
// configured topic without its trailing "#", or else the whole received topic.
unsigned long compare_length(const char *configured, const char *received) {
    const std::size_t n = std::strlen(configured);
    return n > 0 && configured[n - 1] == '#' ? n - 1 : std::strlen(received);
}

}  // namespace

void direct_methods_find_topic(const cfg_info *cfg, const char *topic,
                               const char *payload) noexcept {
    if (!cfg || !topic || !payload || !cfg->direct_method_enable) return;
    DLOG("[mqtt] direct method find topic [%s]", topic);
    const std::string_view text(payload);
    // Every slot is looked at: one message may start several scripts.
    for (std::uint32_t slot = 0; slot < CFG_DIRECT_METHOD_MAX; ++slot) {
        const cfg_text &configured = cfg->direct_method[slot].topic;
        if (!cfg_given(configured)) continue;
        DLOG("[mqtt] direct method find topic [%s] [%s] %lu", configured->c_str(), topic,
             compare_length(configured->c_str(), topic));
        if (!inbound_topic_matches(configured->c_str(), topic)) continue;
        // The payload reaches the script as one argument of the shell's
        // command line: one that cannot be passed is not even copied.
        const bool too_long = dravink::direct_methods_command_size(slot, text) >=
                              dravink::direct_methods_argument_max();
        if (too_long)
            DLOG_WARN(
                "[mqtt] direct method payload of %zu bytes is longer than one script argument "
                "takes (%zu bytes with the command line): script-%u.sh not run [%s]",
                text.size(), dravink::direct_methods_argument_max() - 1, slot + 1, topic);
        switch (dravink::direct_methods_queue().push(slot, cfg, topic, text, too_long)) {
            case dravink::push_result::queued:
                break;
            case dravink::push_result::full:
                // Scripts run one at a time: a flood of requests behind a
                // slow one is cut off here rather than in the router's memory.
                DLOG_WARN("[mqtt] direct method queue full, script-%u.sh not queued [%s]", slot + 1,
                          topic);
                break;
            case dravink::push_result::stopped:
            case dravink::push_result::no_memory:
                DLOG_ERROR("[mqtt] direct method trigger script error. [%s]", topic);
                break;
        }
    }
}
