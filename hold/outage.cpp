#include "hold/outage.h"

#include "base/log.h"

namespace dravink {

void log_outage_over(const outage_words &words, const outage_line &line) {
    if (line.dropped > 0)
        DLOG_WARN("[mqtt] broker away: %llu %s messages dropped, oldest first (%s=%zu)",
                  line.dropped, words.held, words.bound_key, line.bound);
}

void log_not_delivered(const outage_words &words, std::size_t left, unsigned long long dropped) {
    if (left > 0 || dropped > 0)
        DLOG_WARN("[mqtt] stop: %zu %s messages not delivered (%llu dropped before, oldest first)",
                  left, words.held, dropped);
}

}  // namespace dravink
