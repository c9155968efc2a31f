// The MQTT client's event counters: the user data handed to libmosquitto, so
// every callback finds them through its user-data pointer.
//
// Written by the callbacks on the main thread (the library's log callback may
// also run on a publishing thread); read only to build log lines. Relaxed
// atomics: a counter is a statistic, never a synchronisation point.
#pragma once

#include <atomic>
#include <cstdint>

struct mqtt_counter_set {
    std::atomic<std::uint64_t> published{0};     // publish completions
    std::atomic<std::uint64_t> connect{0};       // connect callbacks
    std::atomic<std::uint64_t> disconnected{0};  // disconnect callbacks
    std::atomic<std::uint64_t> logged{0};        // library debug lines
    std::atomic<std::uint64_t> subscribed{0};    // subscribe acknowledgements
    std::atomic<std::uint64_t> unsubscribed{0};  // unsubscribe acknowledgements
    std::atomic<std::uint64_t> msgs{0};          // received messages
};

// The one instance, zero at start; owned by the MQTT client.
extern mqtt_counter_set mqtt_counters;

// A counter's value as the log formats print it ("%llu").
inline unsigned long long counter_value(const std::atomic<std::uint64_t> &c) {
    return c.load(std::memory_order_relaxed);
}
