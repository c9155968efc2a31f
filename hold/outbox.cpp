#include "hold/outbox.h"

#include <mutex>
#include <new>
#include <string>

#include "hold/message_queue.h"
#include "hold/outage.h"

namespace dravink {

namespace {

// The outbox's state. lock is also held while a message is handed to the
// library, so that messages reach the broker in the order of the calls; the
// library's own locks and the log's mutex (a leaf: nothing is taken under it)
// are then taken inside it. Nothing run under those ever takes this lock (the
// callbacks only touch the window's atomics), so no cycle can form. Results
// are reported after it is released.
struct outbox_state {
    std::mutex lock;
    send_window *window = nullptr;
    message_queue queue{0, HOLD_MAX_BYTES};  // the limit comes with the set-up
    outage_count outage;                     // since the last outage line
};

outbox_state state;

send_result send(const char *topic, const char *payload, std::size_t len, bool retain) {
    send_window &w = *state.window;
    const bool flag = retain || w.retain_all();
    if (!w.acknowledged()) return w.publish(topic, payload, len, flag);
    std::lock_guard guard(state.lock);
    if (state.queue.empty() && w.room()) return w.publish(topic, payload, len, flag);
    try {
        state.outage.add(state.queue.push({topic, std::string(payload, len), retain}));
    } catch (const std::bad_alloc &) {
        state.outage.add(drop_cause::no_memory, 1);
    }
    return {};
}

void flush() {
    send_window &w = *state.window;
    if (!w.acknowledged()) return;
    send_result last;
    outage_line over;
    {
        std::lock_guard guard(state.lock);
        held_message m;
        while (w.room() && state.queue.pop(&m)) {
            last = w.publish(m.topic.c_str(), m.payload.data(), m.payload.size(),
                             m.retain || w.retain_all());
            if (!last.taken) break;  // dropped; reported below
        }
        if (state.queue.empty() && w.session_up() && state.outage.dropped() > 0)
            over = state.outage.take(
                {.messages = state.queue.max_messages(), .bytes = state.queue.max_bytes()});
    }
    w.report(last);
    log_outage_over(OUTBOX_WORDS, over);
}

bool pending() {
    send_window &w = *state.window;
    if (!w.session_up()) return false;
    if (w.unacked() > 0) return true;
    std::lock_guard guard(state.lock);
    return !state.queue.empty();
}

void stop() {
    std::size_t left = 0;
    unsigned long long dropped = 0;
    {
        std::lock_guard guard(state.lock);
        left = state.queue.clear() + state.window->take_unacked();
        dropped = state.outage.take({}).dropped;
    }
    log_not_delivered(OUTBOX_WORDS, left, dropped);
}

std::optional<hold_counts> counts() noexcept {
    return std::nullopt;
}

void hand_over(held_carry *out) {
    std::lock_guard guard(state.lock);
    for (held_message &m : state.window->take_unacked_messages()) out->sent.push_back(std::move(m));
    held_message m;
    while (state.queue.pop(&m)) out->sent.push_back(std::move(m));
    out->outage.add(state.outage);
    state.outage = {};
}

// Every part of the carry in turn, as one queue keeps them.
template <typename F>
void each_carried(held_carry *in, F f) {
    for (held_message &m : in->sent) f(m);
    for (held_message &m : in->retained) {
        m.retain = true;
        f(m);
    }
    for (held_message &m : in->history) {
        m.retain = false;
        f(m);
    }
}

void take_over(held_carry *in) {
    std::size_t lost = 0;
    unsigned long long dropped = 0;
    {
        std::lock_guard guard(state.lock);
        state.outage.add(in->outage);
        if (state.window->acknowledged()) {
            each_carried(in, [](held_message &m) {
                try {
                    state.outage.add(state.queue.push(std::move(m)));
                } catch (const std::bad_alloc &) {
                    state.outage.add(drop_cause::no_memory, 1);
                }
            });
        } else {
            // QoS 0 is never held: what was carried cannot wait for the broker.
            lost = in->sent.size() + in->retained.size() + in->history.size();
            dropped = state.outage.take({}).dropped;
        }
    }
    *in = {};
    log_not_delivered(OUTBOX_WORDS, lost, dropped);
}

constexpr holder OUTBOX = {
    .send = send,
    .flush = flush,
    .pending = pending,
    .stop = stop,
    .counts = counts,
    .hand_over = hand_over,
    .take_over = take_over,
};

}  // namespace

const holder *outbox_setup(send_window *window, std::size_t max_messages) {
    std::lock_guard guard(state.lock);
    state.window = window;
    state.queue.clear();
    state.queue = message_queue(max_messages, HOLD_MAX_BYTES);
    state.outage = {};
    return &OUTBOX;
}

}  // namespace dravink
