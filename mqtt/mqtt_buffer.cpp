#include "mqtt/mqtt_buffer.h"

#include <mosquitto.h>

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
#include "hold/spool.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// The buffer's files are written at most this often.
constexpr std::int64_t WRITE_PERIOD_US = 1000000;

std::atomic<bool> enabled{false};
std::atomic<std::uint64_t> buffered_now{0};
std::atomic<std::uint64_t> dropped_total{0};
// Nothing held and no replay to finish: the network loop's flush, which runs
// after every turn (one per message sent), has nothing to do and does not
// take the lock the publishers need. Written under lock by update_count.
std::atomic<bool> idle{true};

// Everything below is under lock. As in mqtt_delivery.cpp, it is also held
// while a message is handed to the library (so the order of the calls is the
// order on the wire), and nothing the library or the log runs takes it.
std::mutex lock;
std::unique_ptr<dravink::spool> history;  // the outage's messages, in order
// QoS 1/2 messages of a session that is up, waiting for the library's window
// (as mqtt_delivery.cpp's outbox does without the buffer).
dravink::message_queue live(0, dravink::HOLD_MAX_BYTES);
// The newest retained message per topic of an outage.
std::map<std::string, std::string> retained;
unsigned long long outage_dropped = 0;  // since the last outage line
bool replaying = false;                 // the replay of an outage was announced
std::int64_t replay_started_us = 0;
std::size_t replay_sent = 0;
double tokens = 0;  // messages of the history that may be sent now
std::int64_t tokens_us = 0;

dravink::flag_task writer;

bool holding_qos() {
    return g_cfg.mqtt_qos > 0;
}

bool connection_gone(int rc) {
    return rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST;
}

void count_dropped(std::size_t n) {
    if (n == 0) return;
    outage_dropped += n;
    dropped_total.fetch_add(n, relaxed);
}

void update_count() {
    const std::size_t held = history->size() + live.size() + retained.size();
    buffered_now.store(held, relaxed);
    idle.store(held == 0 && !replaying, relaxed);
}

// Only the newest message per retained topic matters to a subscriber.
void keep_retained(const char *topic, const char *payload, std::size_t len) {
    auto it = retained.find(topic);
    if (it != retained.end()) {
        it->second.assign(payload, len);
        return;
    }
    if (retained.size() >= BUFFER_RETAINED_MAX) {
        count_dropped(1);
        return;
    }
    retained.emplace(topic, std::string(payload, len));
}

void hold(const char *topic, const char *payload, std::size_t len, bool retain) {
    const bool retain_all = g_cfg.mqtt_retain != 0;
    if (retain && !retain_all) {
        keep_retained(topic, payload, len);
        return;
    }
    if (retain_all) keep_retained(topic, payload, len);
    count_dropped(history->push({topic, std::string(payload, len), retain_all}));
}

// Once the session is gone, what still waited for the window becomes part
// of the outage: it goes behind what the buffer holds, in order.
void settle() {
    if (mqtt_delivery_session_up()) return;
    replaying = false;
    dravink::held_message m;
    while (live.pop(&m)) hold(m.topic.c_str(), m.payload.data(), m.payload.size(), m.retain);
}

// History shares the window with live messages: it takes half at most, so a
// new message finds room at once.
bool room_for_history() {
    if (!holding_qos()) return mqtt_delivery_session_up();
    return mqtt_delivery_session_up() && mqtt_delivery_unacked() < MQTT_LIBRARY_WINDOW / 2;
}

void refill_tokens() {
    const std::int64_t now = dravink::mono_now_us();
    if (tokens_us == 0) tokens_us = now;
    tokens = std::min<double>(BUFFER_REPLAY_RATE, tokens + static_cast<double>(now - tokens_us) *
                                                               BUFFER_REPLAY_RATE / 1e6);
    tokens_us = now;
}

void writer_run() {
    for (;;) {
        {
            std::lock_guard guard(lock);
            history->write_out(
                static_cast<std::size_t>(std::max<std::int64_t>(0, mqtt_delivery_unacked())));
        }
        const std::int64_t deadline = dravink::mono_now_us() + WRITE_PERIOD_US;
        for (;;) {
            const std::uint64_t seen = dravink::flag_changes();
            if (writer.stop_requested()) return;
            const std::int64_t left = deadline - dravink::mono_now_us();
            if (left <= 0) break;
            dravink::flag_wait(seen, left);
        }
    }
}

}  // namespace

bool mqtt_buffer_enabled() noexcept {
    return enabled.load(relaxed);
}

void mqtt_buffer_reset() {
    writer.stop();
    std::lock_guard guard(lock);
    enabled.store(false, relaxed);
    history.reset();
    live.clear();
    retained.clear();
    outage_dropped = 0;
    replaying = false;
    tokens = 0;
    tokens_us = 0;
    buffered_now.store(0, relaxed);
    idle.store(true, relaxed);
    dropped_total.store(0, relaxed);
}

void mqtt_buffer_setup(const cfg_info &cfg) {
    mqtt_buffer_reset();
    if (!cfg_buffer_enabled(cfg)) return;
    const auto bound = static_cast<std::size_t>(cfg_buffer_bound(cfg));
    std::lock_guard guard(lock);
    history = std::make_unique<dravink::spool>(bound, dravink::HOLD_MAX_BYTES);
    live = dravink::message_queue(bound, dravink::HOLD_MAX_BYTES);
    if (cfg_given(cfg.buffer_dir)) {
        std::size_t dropped = 0;
        if (history->open_dir(*cfg.buffer_dir, dravink::SPOOL_DISK_MAX_BYTES, &dropped)) {
            count_dropped(dropped);
            if (!writer.start(writer_run))
                DLOG("[mqtt] buffer writer not started: no thread; written at the stop only");
        }
    }
    DLOG("[cfg] store-and-forward: buffer_messages=%zu, %s%s", bound,
         history->on_disk() ? "in " : "in memory",
         history->on_disk() ? history->dir().c_str() : "");
    update_count();
    enabled.store(true, relaxed);
}

mqtt_delivery_result mqtt_buffer_send(const char *topic, const char *payload, std::size_t len,
                                      bool retain) {
    std::lock_guard guard(lock);
    try {
        settle();
        if (mqtt_delivery_session_up()) {
            const bool retain_flag = retain || g_cfg.mqtt_retain != 0;
            if (holding_qos()) {
                if (live.empty() && mqtt_delivery_room())
                    return mqtt_delivery_publish(topic, payload, len, retain_flag);
                count_dropped(live.push({topic, std::string(payload, len), retain}));
                update_count();
                return {false, MOSQ_ERR_SUCCESS, true};
            }
            const mqtt_delivery_result r = mqtt_delivery_publish(topic, payload, len, retain_flag);
            // The session ended before the callback said so: held like the
            // rest of the outage. Any other refusal is the message's own.
            if (r.taken || !connection_gone(r.rc)) return r;
        }
        hold(topic, payload, len, retain);
    } catch (const std::bad_alloc &) {
        count_dropped(1);
    }
    update_count();
    return {false, MOSQ_ERR_SUCCESS, true};
}

void mqtt_buffer_flush() {
    // A message held since is seen at the next turn: a message waits in the
    // buffer while connected only for room in the library's window, and an
    // acknowledgement that makes room is itself a turn.
    if (idle.load(relaxed)) return;
    mqtt_delivery_result last{false, MOSQ_ERR_SUCCESS, true};
    unsigned long long dropped = 0;
    std::size_t bound = 0;
    {
        std::lock_guard guard(lock);
        settle();
        if (!mqtt_delivery_session_up()) return;
        if (!replaying && (!history->empty() || !retained.empty())) {
            replaying = true;
            replay_started_us = dravink::mono_now_us();
            replay_sent = 0;
            tokens = 0;
            tokens_us = 0;
            DLOG("[mqtt] buffer: sending %zu held messages, oldest first", history->size());
        }
        // The newest retained message of each topic first: the state.
        while (!retained.empty() && mqtt_delivery_room()) {
            auto it = retained.begin();
            last = mqtt_delivery_publish(it->first.c_str(), it->second.data(), it->second.size(),
                                         true);
            if (!last.taken && connection_gone(last.rc)) break;
            retained.erase(it);
        }
        dravink::held_message m;
        while (mqtt_delivery_room() && live.pop(&m)) {
            last = mqtt_delivery_publish(m.topic.c_str(), m.payload.data(), m.payload.size(),
                                         m.retain || g_cfg.mqtt_retain != 0);
            if (!last.taken) break;
        }
        refill_tokens();
        try {
            while (tokens >= 1 && room_for_history() && history->pop(&m)) {
                last = mqtt_delivery_publish(m.topic.c_str(), m.payload.data(), m.payload.size(),
                                             false);
                if (!last.taken && connection_gone(last.rc)) {
                    history->unpop(std::move(m));
                    break;
                }
                tokens -= 1;
                ++replay_sent;
            }
        } catch (const std::bad_alloc &) {
            count_dropped(1);
        }
        if (replaying && history->empty() && retained.empty()) {
            replaying = false;
            DLOG("[mqtt] buffer: %zu held messages sent in %lld ms", replay_sent,
                 static_cast<long long>((dravink::mono_now_us() - replay_started_us) / 1000));
            if (outage_dropped > 0) {
                dropped = outage_dropped;
                bound = history->max_messages();
                outage_dropped = 0;
            }
        }
        update_count();
    }
    mqtt_delivery_report(last);
    if (dropped > 0)
        DLOG(
            "[mqtt] broker away: %llu buffered messages dropped, oldest first "
            "(buffer_messages=%zu)",
            dropped, bound);
}

bool mqtt_buffer_pending() {
    std::lock_guard guard(lock);
    return history && (!history->empty() || !live.empty() || !retained.empty());
}

void mqtt_buffer_stop() {
    if (!enabled.load(relaxed)) return;
    writer.stop();
    std::lock_guard guard(lock);
    dravink::held_message m;
    while (live.pop(&m)) hold(m.topic.c_str(), m.payload.data(), m.payload.size(), m.retain);
    if (history->on_disk()) {
        history->write_out(
            static_cast<std::size_t>(std::max<std::int64_t>(0, mqtt_delivery_unacked())));
        if (!history->empty())
            DLOG("[mqtt] stop: %zu buffered messages kept in %s for the next start",
                 history->size(), history->dir().c_str());
    } else {
        const std::size_t left = history->clear();
        if (left > 0 || outage_dropped > 0)
            DLOG(
                "[mqtt] stop: %zu buffered messages not delivered (%llu dropped before, oldest "
                "first)",
                left, outage_dropped);
    }
    retained.clear();
    update_count();
    history.reset();
    enabled.store(false, relaxed);
}

mqtt_buffer_counts mqtt_buffer_counts_now() noexcept {
    return {buffered_now.load(relaxed), dropped_total.load(relaxed)};
}
