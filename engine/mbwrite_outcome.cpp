/*
 * Moves a finished write's ack into the hook, if one is installed.
 */
#include "engine/mbwrite_outcome.h"

#include <utility>

std::atomic<mb_write_done_fn> mb_write_done{nullptr};

void mbwrite_answer(std::shared_ptr<mbwrite_ack> ack, const mapdata_entry *entry,
                    const mbwrite_outcome &outcome) noexcept {
    if (!ack) return;
    // Loaded once, so check and call use the same pointer.
    if (mb_write_done_fn done = mb_write_done.load(std::memory_order_relaxed))
        done(std::move(ack), entry, outcome);
}
