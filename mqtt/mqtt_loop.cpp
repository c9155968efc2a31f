#include "mqtt/mqtt_loop.h"

#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "base/flags.h"
#include "base/heap_return.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "base/stop_request.h"
#include "config/config.h"
#include "mqtt/mqtt_callbacks.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_conn_state.h"
#include "mqtt/mqtt_delivery.h"
#include "mqtt/mqtt_status.h"
#include "mqtt/mqtt_step.h"
#include "mqtt/reconnect_backoff.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Apart on every gateway, so that a fleet does not draw alike: the system's
// random source, or the clock and the process when it cannot be read.
std::uint64_t jitter_seed() noexcept {
    try {
        std::random_device source;
        return (std::uint64_t{source()} << 32) ^ source();
    } catch (...) {
        return static_cast<std::uint64_t>(dravink::mono_now_us()) ^
               (static_cast<std::uint64_t>(::getpid()) << 40);
    }
}

// The only recovery of the client: a pause between attempts (the fixed 10 s,
// or the back-off of mqtt_reconnect_max), so a broker that refuses or drops
// every connection costs one try per pause.
std::int64_t retry_pause_us(dravink::reconnect_backoff &backoff) {
    const std::int64_t now = dravink::mono_now_us();
    if (backoff.fixed()) return backoff.next_wait_us(now, 0);
    static std::mt19937_64 rng{jitter_seed()};
    const std::int64_t pause =
        backoff.next_wait_us(now, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    DLOG("[mqtt] reconnecting in %lld ms", static_cast<long long>(pause / 1000));
    return pause;
}

// A stop, or a reload (which the lifecycle runs once the loop has returned).
bool quitting() {
    return g_quit.load(relaxed) != 0 || dravink::reload_requested();
}

// One network step with the default wait (mqtt/mqtt_step.h).
int loop_once() {
    if (!g_mosq) return MOSQ_ERR_INVAL;
    return mqtt_step(g_mosq.get(), -1);
}

}  // namespace

void mqtt_pub_sub_loop() {
    if (quitting()) return;
    dravink::reconnect_backoff backoff(g_cfg.mqtt_reconnect_max);
    for (;;) {
        int rc;
        while ((rc = loop_once()) == MOSQ_ERR_SUCCESS) {
            if (quitting()) return;
            // Subscribed once the broker has accepted this connection, not
            // before its answer: a broker that refuses (a wrong password)
            // closes at once, and a packet that reaches it then makes it
            // reset the connection, which takes its answer with it ("Broken
            // pipe" in place of "not authorised", over TLS).
            if (mqtt_subscription_due()) {
                backoff.session_accepted(dravink::mono_now_us());
                mqtt_subscribe_all();
            }
            mqtt_status_flush();
            mqtt_delivery_flush();
            // What an outage or a burst held goes back to the system once
            // it has been let go.
            dravink::heap_return_tick(dravink::mono_now_us());
        }
        // A stop signal may have cut the step short.
        if (quitting()) return;
        const char *reason = mosquitto_strerror(rc);
        mqtt_conn_state_write(rc);
        DLOG_ERROR("[mqtt] loop, %s", reason);
        // A stop or a reload cuts the pause short.
        if (dravink::quit_wait(std::chrono::milliseconds(retry_pause_us(backoff) / 1000))) return;
        if (g_mosq && !mqtt_client_blocked()) mosquitto_reconnect(g_mosq.get());
    }
}
