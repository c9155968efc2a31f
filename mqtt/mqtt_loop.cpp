#include "mqtt/mqtt_loop.h"

#include <mosquitto.h>

#include <chrono>

#include "base/flags.h"
#include "base/heap_return.h"
#include "base/log.h"
#include "base/mono_clock.h"
#include "base/stop_request.h"
#include "mqtt/mqtt_callbacks.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_conn_state.h"
#include "mqtt/mqtt_delivery.h"
#include "mqtt/mqtt_status.h"
#include "mqtt/mqtt_step.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
// The only recovery of the client: a fixed pause between attempts, so a
// broker that refuses or drops every connection costs one try per period.
constexpr auto retry_pause = std::chrono::seconds(10);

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
    for (;;) {
        // Subscribed once the broker has accepted this connection, not
        // before its answer: a broker that refuses (a wrong password) closes
        // at once, and a packet that reaches it then makes it reset the
        // connection, which takes its answer with it ("Broken pipe" in place
        // of "not authorised", over TLS).
        bool subscribed = false;
        int rc;
        while ((rc = loop_once()) == MOSQ_ERR_SUCCESS) {
            if (quitting()) return;
            if (!subscribed && mqtt_connection_accepted()) {
                mqtt_subscribe_all();
                subscribed = true;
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
        DLOG("[mqtt] loop, %s", reason);
        // A stop or a reload cuts the pause short.
        if (dravink::quit_wait(retry_pause)) return;
        if (g_mosq && !mqtt_client_blocked()) mosquitto_reconnect(g_mosq.get());
    }
}
