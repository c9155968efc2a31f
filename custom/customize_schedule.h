// When the custom message task sends which outbound template, by its rule:
//   0 off, 3 inbound (and any other value): never sent;
//   1 on connection: once each time a pass sees the MQTT connection go from
//     down to up (the first pass counts as coming from down);
//   2 periodic: every interval milliseconds while the connection is up,
//     counted from the send, so missed periods are not made up; after the
//     connection comes back every periodic template is due at once.
//
// Owned by the custom message task (customize_task.h); tests drive it with
// a clock of their own. Pure state, no locks.
#pragma once

#include <cstdint>

#include "config/config.h"

inline constexpr std::uint32_t CUST_RULE_ON_CONNECTION = 1;
inline constexpr std::uint32_t CUST_RULE_PERIODIC = 2;
inline constexpr std::uint32_t CUST_RULE_INBOUND = 3;

using cust_msg_table = cust_msg_cfg[CFG_CUST_MSG_MAX];

class customize_schedule {
  public:
    // One pass over the templates, in order, with connected the connection
    // state read once for the pass (1 up, 0 down). now_us() gives the
    // monotonic time in microseconds, read for each periodic template just
    // before its check; send(i) sends template i (0-based). A periodic
    // template is checked only when the previous pass saw the connection up:
    // otherwise every due time is cleared.
    template <typename Clock, typename Send>
    void pass(const cust_msg_table &msgs, int connected, Clock now_us, Send send) {
        for (int i = 0; i < CFG_CUST_MSG_MAX; ++i) {
            const cust_msg_cfg &m = msgs[i];
            if (m.rule == CUST_RULE_ON_CONNECTION) {
                if (connected && connected != prev_connected_) send(i);
            } else if (m.rule == CUST_RULE_PERIODIC) {
                if (!prev_connected_) {
                    clear_due();
                    continue;
                }
                const std::int64_t now = now_us();
                if (now < due_us_[i]) continue;
                due_us_[i] = now + std::int64_t{m.interval} * 1000;
                send(i);
            }
        }
        prev_connected_ = connected;
    }

    // The monotonic time at which the next pass has a periodic template to
    // send, or -1 when nothing is due before the connection state changes.
    std::int64_t next_due_us(const cust_msg_table &msgs) const noexcept;

  private:
    void clear_due() noexcept;

    std::int64_t due_us_[CFG_CUST_MSG_MAX] = {};
    int prev_connected_ = 0;
};
