// A message the broker delivered, as the MQTT client hands it to the message
// handler that the lifecycle gave it (mqtt_init).
#pragma once

struct mqtt_inbound {
    const char *topic;    // never null
    const char *payload;  // null for an empty message; else followed by a NUL byte
    int payloadlen;
    // The topic is itself a listed topic (topic_list) and matches that
    // subscription; false for one that arrived through a wildcard.
    bool listed;
};

// Runs on the main thread inside the network step, one message at a time; the
// message and its texts belong to the library and live only for the call.
using mqtt_message_handler = void (*)(const mqtt_inbound &msg) noexcept;
