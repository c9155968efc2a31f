/*
 * Turns the counts of an outage into log text. outage_bounds_text walks the causes in the order of
 * drop_cause and lets cause_text word each one that dropped something; the two log functions stay
 * silent when nothing was lost.
 */
#include "hold/outage.h"

#include "base/log.h"

namespace dravink {

namespace {

std::string cause_text(const outage_words &words, const hold_bounds &b, std::size_t cause) {
    switch (static_cast<drop_cause>(cause)) {
        case drop_cause::messages:
            return std::string(words.bound_key) + "=" + std::to_string(b.messages);
        case drop_cause::bytes:
            return std::to_string(b.bytes) +
                   (b.on_disk ? " bytes in buffer_dir" : " bytes in memory");
        case drop_cause::memory:
            return std::to_string(b.memory_bytes) +
                   " bytes in memory while buffer_dir cannot be written";
        case drop_cause::retained:
            return std::to_string(b.retained_topics) + " retained topics";
        case drop_cause::no_memory:
            break;
    }
    // Reached for no_memory, which has no bound to print.
    return "no memory";
}

}  // namespace

std::string outage_bounds_text(const outage_words &words, const outage_line &line) {
    // Counted first, because the wording of each part depends on whether others follow.
    std::size_t causes = 0;
    for (const unsigned long long n : line.by) causes += n > 0 ? 1 : 0;
    std::string text;
    for (std::size_t c = 0; c < DROP_CAUSES; ++c) {
        if (line.by[c] == 0) continue;
        if (!text.empty()) text += "; ";
        text += cause_text(words, line.bounds, c);
        // Alone, a bound dropped them all.
        if (causes > 1) text += ": " + std::to_string(line.by[c]);
    }
    return text;
}

void log_outage_over(const outage_words &words, const outage_line &line) {
    if (line.dropped > 0)
        DLOG_WARN("[mqtt] broker away: %llu %s messages dropped, oldest first (%s)", line.dropped,
                  words.held, outage_bounds_text(words, line).c_str());
}

void log_not_delivered(const outage_words &words, std::size_t left, unsigned long long dropped) {
    // Earlier drops alone are enough for the line, even with nothing left.
    if (left > 0 || dropped > 0)
        DLOG_WARN("[mqtt] stop: %zu %s messages not delivered (%llu dropped before, oldest first)",
                  left, words.held, dropped);
}

}  // namespace dravink
