#include "mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "base/flags.h"
#include "base/log.h"
#include "base/notice.h"
#include "mqtt/mqtt_callbacks.h"
#include "mqtt/mqtt_conn_state.h"
#include "mqtt/mqtt_counters.h"
#include "mqtt/mqtt_delivery.h"
#include "mqtt/mqtt_linger.h"
#include "mqtt/mqtt_new.h"
#include "mqtt/mqtt_session.h"
#include "mqtt/mqtt_status.h"
#include "mqtt/mqtt_step.h"
#include "mqtt/mqtt_tls.h"
#include "mqtt/topic_list.h"

void dravink::mosq_deleter::operator()(mosquitto *m) const noexcept {
    mosquitto_destroy(m);
}

dravink::mosq_ptr g_mosq;
std::atomic<int> mqtt_tls_blocked{0};
std::atomic<int> mqtt_credentials_blocked{0};
mqtt_counter_set mqtt_counters;
std::atomic<const mqtt_session_hooks *> mqtt_session{nullptr};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

bool lib_ready = false;  // main thread only

// The stop's share of the 2 seconds a shutdown may take.
constexpr auto STOP_SEND_BUDGET = std::chrono::milliseconds(250);
constexpr auto STOP_DISCONNECT_BUDGET = std::chrono::milliseconds(250);
constexpr int LOOP_STEP_MS = 20;

// "mqtt_ssltls" as the settings line shows it; any other value is no TLS.
const char *tls_mode_text(int mode) {
    constexpr const char *texts[] = {"false", "true", "mutual_auth"};
    return mode >= 0 && mode < 3 ? texts[mode] : texts[0];
}

// Why the library refused a user name and password, in the operator's words.
const char *credentials_refusal(int rc) {
    switch (rc) {
        case MOSQ_ERR_MALFORMED_UTF8:
            return "the user name is not UTF-8 text or holds a control character (a tab, a line "
                   "end)";
        case MOSQ_ERR_INVAL:
            return "the user name or the password is longer than MQTT carries (65535 bytes)";
        default:
            return mosquitto_strerror(rc);
    }
}

// The password goes to the library only; no log line ever shows it. A pair
// the library refuses blocks the client: connecting without it would be
// connecting anonymously, which the configuration did not ask for.
void set_credentials(mosquitto *mosq, const cfg_info &cfg) {
    if (!cfg_given(cfg.mqtt_username)) {
        DLOG_ERROR("[mqtt] username/password is invalid.");
        return;
    }
    const char *password = "";
    if (cfg_given(cfg.mqtt_password)) {
        password = cfg.mqtt_password->c_str();
    } else {
        DLOG_WARN("[mqtt] without password");
    }
    if (!mosq) return;
    const int rc = mosquitto_username_pw_set(mosq, cfg.mqtt_username->c_str(), password);
    if (rc == MOSQ_ERR_SUCCESS) return;
    DLOG_ERROR("[mqtt] set username and password failed. (%d)", rc);
    mqtt_credentials_blocked.store(1, relaxed);
    log_notice(std::string("[mqtt] the MQTT library refuses the credentials: ") +
                   credentials_refusal(rc) + "; the client never connects without them",
               dravink::log_level::error);
}

// Runs the network loop until done() or the deadline, handing held
// messages over as the broker takes them.
template <typename Done>
void loop_until(mosquitto *mosq, std::chrono::milliseconds budget, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (mqtt_step(mosq, LOOP_STEP_MS) != MOSQ_ERR_SUCCESS) return;
        mqtt_delivery_flush();
    }
}

// At the stop, while the broker is there: what is held or unacknowledged
// gets a short time to be delivered.
void finish_sending(mosquitto *mosq) {
    mqtt_delivery_flush();
    loop_until(mosq, STOP_SEND_BUDGET, [] { return !mqtt_delivery_pending(); });
}

// The library only queues the DISCONNECT packet (the client is threaded):
// the loop must write it, and the library then closes the connection and
// runs the disconnect callback. Nothing is read meanwhile (mqtt_step_send):
// a message that arrives after the DISCONNECT was queued would make the
// library drop the connection without it. And the connection must not be
// reset behind it (mqtt/mqtt_linger.h).
void disconnect_cleanly(mosquitto *mosq) {
    dravink::connection_linger linger(mosquitto_socket(mosq));
    if (mosquitto_disconnect(mosq) != MOSQ_ERR_SUCCESS) return;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + STOP_DISCONNECT_BUDGET;
    while (g_mqtt_connected.load(relaxed) && std::chrono::steady_clock::now() < deadline) {
        if (mqtt_step_send(mosq, LOOP_STEP_MS) != MOSQ_ERR_SUCCESS) break;
    }
    if (g_mqtt_connected.load(relaxed)) return;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    linger.finish(STOP_DISCONNECT_BUDGET - std::min(spent, STOP_DISCONNECT_BUDGET));
}

}  // namespace

bool mqtt_client_blocked() noexcept {
    return mqtt_tls_blocked.load(relaxed) != 0 || mqtt_credentials_blocked.load(relaxed) != 0;
}

void mqtt_log_settings(const cfg_info &cfg) {
    const char *host = cfg_cstr(cfg.mqtt_host);
    DLOG_WARN("[cfg] mqtt broker host=%s, port=%d, security=%s, tls=%s", host ? host : "(null)",
              cfg.mqtt_port, cfg.mqtt_anonymous ? "true" : "false", tls_mode_text(cfg.mqtt_ssltls));
}

void mqtt_init(const cfg_info &cfg, mqtt_message_handler on_message) {
    const char *client_id = cfg_given(cfg.mqtt_clientid) ? cfg.mqtt_clientid->c_str() : nullptr;
    if (!lib_ready) {
        mosquitto_lib_init();
        lib_ready = true;
    }
    // The step's eventfd first: the client is made without the library's
    // wake-up pair only when the step has its own.
    mqtt_step_setup();
    g_mosq.reset(mqtt_new_client(client_id, true, &mqtt_counters));
    mosquitto *mosq = g_mosq.get();
    // Other threads publish while the main thread runs the network loop; the
    // library must know, or it writes packets from the caller's thread
    // without the coordination the loop relies on.
    if (mosq) mosquitto_threaded_set(mosq, true);
    mqtt_delivery_setup(mosq, cfg);
    mqtt_credentials_blocked.store(0, relaxed);
    if (!cfg.mqtt_anonymous) set_credentials(mosq, cfg);
    mqtt_status_will(mosq, cfg);
    if (const mqtt_session_hooks *h = mqtt_session.load(relaxed); h && h->will && mosq)
        h->will(mosq);
    mqtt_tls_blocked.store(mqtt_tls_setup(mosq, cfg), relaxed);
    if (mosq) mqtt_callbacks_set(mosq, on_message);
}

void mqtt_connect(const cfg_info &cfg) {
    if (!g_mosq || !cfg_given(cfg.mqtt_host) || mqtt_client_blocked()) return;
    const char *host = cfg.mqtt_host->c_str();
    DLOG_WARN("[mqtt] try to connecting. %s:%d", host, cfg.mqtt_port);
    const int rc = mosquitto_connect(g_mosq.get(), host, cfg.mqtt_port, cfg.mqtt_keepalive);
    // Taken before anything else can change errno, which the text of a
    // system error comes from.
    const char *reason = mosquitto_strerror(rc);
    mqtt_conn_state_write(rc);
    if (rc != MOSQ_ERR_SUCCESS)
        DLOG_ERROR("[mqtt] Unable to connect %s:%d. %s", host, cfg.mqtt_port, reason);
}

void mqtt_subscribe_all() {
    if (!g_mosq) return;
    for (const topic_node *n = topic_list.head.get(); n; n = n->next.get()) {
        mosquitto_subscribe(g_mosq.get(), nullptr, n->topic, g_cfg.mqtt_qos);
    }
}

namespace {

// The client's end while the broker is there: "offline", what is held, the
// DISCONNECT.
void close_client(mosquitto *mosq) {
    // Messages that arrive now would reach a write path that is stopped.
    mosquitto_message_callback_set(mosq, nullptr);
    mqtt_status_offline();
    // A session that ends cleanly sends no will: its hooks say it instead.
    if (const mqtt_session_hooks *h = mqtt_session.load(relaxed);
        h && h->stopping && g_mqtt_connected.load(relaxed))
        h->stopping();
    finish_sending(mosq);
    disconnect_cleanly(mosq);
}

}  // namespace

void mqtt_close_for_reload() {
    if (g_mosq) {
        mosquitto *mosq = g_mosq.get();
        close_client(mosq);
        // A broker that did not answer the DISCONNECT in time: the session
        // ends here all the same, so that the next client starts without one.
        if (g_mqtt_connected.load(relaxed)) disconnect_cb(mosq, &mqtt_counters, MOSQ_ERR_CONN_LOST);
        g_mosq.reset();
    }
    mqtt_delivery_hand_over();
}

void mqtt_close() {
    if (g_mosq) {
        close_client(g_mosq.get());
        g_mosq.reset();
    }
    mqtt_delivery_stop();
    if (lib_ready) {
        mosquitto_lib_cleanup();
        lib_ready = false;
    }
}
