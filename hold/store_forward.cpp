#include "hold/store_forward.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/flag_task.h"
#include "base/flag_watch.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "hold/message_queue.h"
#include "hold/outage.h"
#include "hold/spool.h"

namespace dravink {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// The buffer's files are written at most this often.
constexpr std::int64_t WRITE_PERIOD_US = 1000000;

struct buffer_state {
    // Read without the lock.
    std::atomic<bool> on{false};
    std::atomic<std::uint64_t> buffered_now{0};
    std::atomic<std::uint64_t> dropped_total{0};
    // Nothing held and no replay to finish: the network loop's flush, which
    // runs after every turn (one per message sent), has nothing to do and
    // does not take the lock the publishers need. Written under lock by
    // update_count.
    std::atomic<bool> idle{true};

    // Everything below is under lock. It is also held while a message is
    // handed to the library (so the order of the calls is the order on the
    // wire), and nothing the library or the log runs takes it.
    std::mutex lock;
    send_window *window = nullptr;
    std::int64_t (*now_us)() noexcept = mono_now_us;
    std::unique_ptr<spool> history;  // the outage's messages, in order
    // QoS 1/2 messages of a session that is up, waiting for room in the
    // window (as the outbox does without the buffer).
    message_queue live{0, HOLD_MAX_BYTES};
    // The newest retained message per topic of an outage.
    std::map<std::string, std::string> retained;
    outage_count outage;     // since the last outage line
    bool replaying = false;  // the replay of an outage was announced
    std::int64_t replay_started_us = 0;
    std::size_t replay_sent = 0;
    double tokens = 0;  // messages of the history that may be sent now
    std::int64_t tokens_us = 0;
};

buffer_state state;
flag_task writer;

void count_dropped(drop_cause cause, std::size_t n) {
    if (n == 0) return;
    state.outage.add(cause, n);
    state.dropped_total.fetch_add(n, relaxed);
}

void count_dropped(const hold_drops &d) {
    count_dropped(drop_cause::messages, d.by_messages);
    count_dropped(drop_cause::bytes, d.by_bytes);
    count_dropped(drop_cause::memory, d.by_memory);
}

// The bounds the buffer holds to, for its lines.
hold_bounds bounds() {
    return {.messages = state.history->max_messages(),
            .bytes = state.history->max_bytes(),
            .on_disk = state.history->on_disk(),
            .memory_bytes = HOLD_MAX_BYTES,
            .retained_topics = BUFFER_RETAINED_MAX};
}

void update_count() {
    const std::size_t held = state.history->size() + state.live.size() + state.retained.size();
    state.buffered_now.store(held, relaxed);
    state.idle.store(held == 0 && !state.replaying, relaxed);
}

// Only the newest message per retained topic matters to a subscriber.
void keep_retained(const char *topic, const char *payload, std::size_t len) {
    auto it = state.retained.find(topic);
    if (it != state.retained.end()) {
        it->second.assign(payload, len);
        return;
    }
    if (state.retained.size() >= BUFFER_RETAINED_MAX) {
        count_dropped(drop_cause::retained, 1);
        return;
    }
    state.retained.emplace(topic, std::string(payload, len));
}

void hold(const char *topic, const char *payload, std::size_t len, bool retain) {
    const bool retain_all = state.window->retain_all();
    if (retain && !retain_all) {
        keep_retained(topic, payload, len);
        return;
    }
    if (retain_all) keep_retained(topic, payload, len);
    count_dropped(state.history->push({topic, std::string(payload, len), retain_all}));
}

// Once the session is gone, what still waited for the window becomes part
// of the outage: it goes behind what the buffer holds, in order.
void settle() {
    if (state.window->session_up()) return;
    state.replaying = false;
    held_message m;
    while (state.live.pop(&m)) hold(m.topic.c_str(), m.payload.data(), m.payload.size(), m.retain);
}

void refill_tokens() {
    const std::int64_t now = state.now_us();
    if (state.tokens_us == 0) state.tokens_us = now;
    state.tokens = std::min<double>(
        BUFFER_REPLAY_RATE,
        state.tokens + static_cast<double>(now - state.tokens_us) * BUFFER_REPLAY_RATE / 1e6);
    state.tokens_us = now;
}

std::size_t unacked() {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, state.window->unacked()));
}

void writer_run() {
    for (;;) {
        {
            std::lock_guard guard(state.lock);
            state.history->write_out(unacked());
        }
        const std::int64_t deadline = mono_now_us() + WRITE_PERIOD_US;
        for (;;) {
            const std::uint64_t seen = flag_changes();
            if (writer.stop_requested()) return;
            const std::int64_t left = deadline - mono_now_us();
            if (left <= 0) break;
            flag_wait(seen, left);
        }
    }
}

send_result send(const char *topic, const char *payload, std::size_t len, bool retain) {
    send_window &w = *state.window;
    std::lock_guard guard(state.lock);
    try {
        settle();
        if (w.session_up()) {
            const bool retain_flag = retain || w.retain_all();
            if (w.acknowledged()) {
                if (state.live.empty() && w.room())
                    return w.publish(topic, payload, len, retain_flag);
                count_dropped(state.live.push({topic, std::string(payload, len), retain}));
                update_count();
                return {};
            }
            const send_result r = w.publish(topic, payload, len, retain_flag);
            // The session ended before the callback said so: held like the
            // rest of the outage. Any other refusal is the message's own.
            if (r.taken || !r.connection_gone()) return r;
        }
        hold(topic, payload, len, retain);
    } catch (const std::bad_alloc &) {
        count_dropped(drop_cause::no_memory, 1);
    }
    update_count();
    return {};
}

// Sends the newest retained message of each topic, then what waited for the
// window, then the history at the replay rate in half the window. Under lock.
send_result send_due() {
    send_window &w = *state.window;
    send_result last;
    // The newest retained message of each topic first: the state.
    while (!state.retained.empty() && w.room()) {
        auto it = state.retained.begin();
        last = w.publish(it->first.c_str(), it->second.data(), it->second.size(), true);
        if (!last.taken && last.connection_gone()) break;
        state.retained.erase(it);
    }
    held_message m;
    while (w.room() && state.live.pop(&m)) {
        last = w.publish(m.topic.c_str(), m.payload.data(), m.payload.size(),
                         m.retain || w.retain_all());
        if (!last.taken) break;
    }
    refill_tokens();
    try {
        // History shares the window with live messages: it takes half at
        // most, so a new message finds room at once.
        while (state.tokens >= 1 && w.room(SEND_WINDOW_MAX / 2) && state.history->pop(&m)) {
            last = w.publish(m.topic.c_str(), m.payload.data(), m.payload.size(), false);
            if (!last.taken && last.connection_gone()) {
                state.history->unpop(std::move(m));
                break;
            }
            state.tokens -= 1;
            ++state.replay_sent;
        }
    } catch (const std::bad_alloc &) {
        count_dropped(drop_cause::no_memory, 1);
    }
    return last;
}

void flush() {
    // A message held since is seen at the next turn: a message waits in the
    // buffer while connected only for room in the window, and an
    // acknowledgement that makes room is itself a turn.
    if (state.idle.load(relaxed)) return;
    send_result last;
    outage_line over;
    {
        std::lock_guard guard(state.lock);
        settle();
        if (!state.window->session_up()) return;
        if (!state.replaying && (!state.history->empty() || !state.retained.empty())) {
            state.replaying = true;
            state.replay_started_us = state.now_us();
            state.replay_sent = 0;
            state.tokens = 0;
            state.tokens_us = 0;
            DLOG("[mqtt] buffer: sending %zu held messages, oldest first", state.history->size());
        }
        last = send_due();
        if (state.replaying && state.history->empty() && state.retained.empty()) {
            state.replaying = false;
            DLOG("[mqtt] buffer: %zu held messages sent in %lld ms", state.replay_sent,
                 static_cast<long long>((state.now_us() - state.replay_started_us) / 1000));
            if (state.outage.dropped() > 0) over = state.outage.take(bounds());
        }
        update_count();
    }
    state.window->report(last);
    log_outage_over(STORE_FORWARD_WORDS, over);
}

bool pending() {
    if (!state.window->session_up()) return false;
    {
        std::lock_guard guard(state.lock);
        if (state.history &&
            (!state.history->empty() || !state.live.empty() || !state.retained.empty()))
            return true;
    }
    return state.window->unacked() > 0;
}

// With buffer_dir, writes what is held there for the next start; otherwise
// logs what is lost.
void stop_buffer() {
    if (!state.on.load(relaxed)) return;
    writer.stop();
    std::lock_guard guard(state.lock);
    held_message m;
    while (state.live.pop(&m)) hold(m.topic.c_str(), m.payload.data(), m.payload.size(), m.retain);
    if (state.history->on_disk()) {
        state.history->write_out(unacked());
        if (!state.history->empty())
            DLOG_WARN("[mqtt] stop: %zu buffered messages kept in %s for the next start",
                      state.history->size(), state.history->dir().c_str());
    } else {
        log_not_delivered(STORE_FORWARD_WORDS, state.history->clear(), state.outage.dropped());
    }
    state.retained.clear();
    update_count();
    state.history.reset();
    state.on.store(false, relaxed);
}

void stop() {
    stop_buffer();
    // What the library still holds unacknowledged is lost as without the
    // buffer.
    log_not_delivered(OUTBOX_WORDS, state.window->take_unacked(), 0);
}

std::optional<hold_counts> counts() noexcept {
    if (!state.on.load(relaxed)) return std::nullopt;
    return hold_counts{state.buffered_now.load(relaxed), state.dropped_total.load(relaxed)};
}

void hand_over(held_carry *out) {
    if (!state.on.load(relaxed)) {
        log_not_delivered(OUTBOX_WORDS, state.window->take_unacked(), 0);
        return;
    }
    writer.stop();
    std::lock_guard guard(state.lock);
    for (held_message &m : state.window->take_unacked_messages()) out->sent.push_back(std::move(m));
    held_message m;
    while (state.live.pop(&m)) out->sent.push_back(std::move(m));
    for (auto &[topic, payload] : state.retained)
        out->retained.push_back({topic, std::move(payload), true});
    state.retained.clear();
    if (state.history->on_disk()) {
        // The unacknowledged ones are carried: none counts as unsent here.
        state.history->write_out(0);
        if (!state.history->empty())
            DLOG_WARN("[mqtt] reload: %zu buffered messages kept in %s", state.history->size(),
                      state.history->dir().c_str());
    } else {
        while (state.history->pop(&m)) out->history.push_back(std::move(m));
    }
    out->outage.add(state.outage);
    state.outage = {};
    out->dropped_total += state.dropped_total.exchange(0, relaxed);
    state.history.reset();
    state.replaying = false;
    state.buffered_now.store(0, relaxed);
    state.idle.store(true, relaxed);
    state.on.store(false, relaxed);
}

void take_over(held_carry *in) {
    std::lock_guard guard(state.lock);
    state.outage.add(in->outage);
    state.dropped_total.fetch_add(in->dropped_total, relaxed);
    // In their order: what was sent, as a send would hold it; the newest
    // retained values; the history, after them and not retained again (it is
    // older than those values).
    const auto each = [](std::deque<held_message> &part, auto keep) {
        for (held_message &m : part) {
            try {
                keep(m);
            } catch (const std::bad_alloc &) {
                count_dropped(drop_cause::no_memory, 1);
            }
        }
    };
    each(in->sent, [](held_message &m) {
        hold(m.topic.c_str(), m.payload.data(), m.payload.size(), m.retain);
    });
    each(in->retained, [](held_message &m) {
        keep_retained(m.topic.c_str(), m.payload.data(), m.payload.size());
    });
    each(in->history, [](held_message &m) {
        count_dropped(state.history->push({std::move(m.topic), std::move(m.payload), false}));
    });
    update_count();
    *in = {};
}

constexpr holder STORE_FORWARD = {
    .send = send,
    .flush = flush,
    .pending = pending,
    .stop = stop,
    .counts = counts,
    .hand_over = hand_over,
    .take_over = take_over,
};

}  // namespace

void store_forward_reset() {
    writer.stop();
    std::lock_guard guard(state.lock);
    state.on.store(false, relaxed);
    state.history.reset();
    state.live.clear();
    state.retained.clear();
    state.outage = {};
    state.replaying = false;
    state.tokens = 0;
    state.tokens_us = 0;
    state.buffered_now.store(0, relaxed);
    state.idle.store(true, relaxed);
    state.dropped_total.store(0, relaxed);
}

const holder *store_forward_setup(send_window *window, const store_forward_settings &settings) {
    store_forward_reset();
    std::lock_guard guard(state.lock);
    state.window = window;
    state.now_us = settings.now_us ? settings.now_us : mono_now_us;
    state.history = std::make_unique<spool>(settings.max_messages, HOLD_MAX_BYTES);
    state.live = message_queue(settings.max_messages, HOLD_MAX_BYTES);
    if (!settings.dir.empty()) {
        hold_drops dropped;
        state.history->set_sync(settings.sync);
        if (state.history->open_dir(settings.dir, SPOOL_DISK_MAX_BYTES, &dropped)) {
            count_dropped(dropped);
            if (!writer.start(writer_run))
                DLOG_ERROR("[mqtt] buffer writer not started: no thread; written at the stop only");
        }
    }
    // The bounds in force, whichever of them is reached first.
    if (state.history->on_disk()) {
        DLOG_WARN(
            "[cfg] store-and-forward: buffer_messages=%zu, in %s, at most %zu messages and %zu "
            "bytes (%zu bytes in memory while it cannot be written)%s",
            settings.max_messages, state.history->dir().c_str(), state.history->max_messages(),
            state.history->max_bytes(), HOLD_MAX_BYTES,
            settings.sync ? ", each batch synced to the medium" : "");
    } else {
        DLOG_WARN(
            "[cfg] store-and-forward: buffer_messages=%zu, in memory, at most %zu messages and "
            "%zu bytes",
            settings.max_messages, state.history->max_messages(), state.history->max_bytes());
    }
    update_count();
    state.on.store(true, relaxed);
    return &STORE_FORWARD;
}

}  // namespace dravink
