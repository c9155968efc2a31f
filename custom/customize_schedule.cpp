/*
 * Finds when the next periodic template is due and resets the due times; a due time of zero means
 * at once.
 */
#include "custom/customize_schedule.h"

#include <algorithm>

std::int64_t customize_schedule::next_due_us(const cust_msg_table &msgs) const noexcept {
    if (!prev_connected_) return -1;
    std::int64_t next = -1;
    for (int i = 0; i < CFG_CUST_MSG_MAX; ++i) {
        if (msgs[i].rule != CUST_RULE_PERIODIC) continue;
        // A negative next means none found yet.
        next = next < 0 ? due_us_[i] : std::min(next, due_us_[i]);
    }
    return next;
}

void customize_schedule::clear_due() noexcept {
    std::fill(std::begin(due_us_), std::end(due_us_), 0);
}
