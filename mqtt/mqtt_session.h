// What a feature above the MQTT client learns of its sessions, and the will
// it may set: filled by the lifecycle before mqtt_init (Sparkplug B uses it
// for its death certificate), empty otherwise, and then nothing here changes
// what the client does.
#pragma once

#include <atomic>

struct mosquitto;

struct mqtt_session_hooks {
    // Sets the will of the next connection on mosq (never null). Main thread:
    // in mqtt_init after the status will, which it replaces, and in the
    // disconnect callback, before the main loop connects again.
    void (*will)(mosquitto *mosq) noexcept = nullptr;
    // The broker accepted a connection (connect callback, code 0), or a
    // session ended (disconnect callback). Main thread, inside the network
    // step: they must not publish.
    void (*up)() noexcept = nullptr;
    void (*down)() noexcept = nullptr;
    // The clean stop, while connected, before held messages get their last
    // chance and the client disconnects: a last message may be published.
    // Main thread, in mqtt_close.
    void (*stopping)() noexcept = nullptr;
};

// Null: no feature listens. Set once on the main thread before mqtt_init.
extern std::atomic<const mqtt_session_hooks *> mqtt_session;
