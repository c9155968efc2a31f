// The send path of the JSON messages: the single-entry publishing hook and
// the checked send used by group messages, custom messages and direct-method
// answers.
//
// publish_entry_message runs on the poll thread (it is the hook
// mb_recv_extension); send_message on any thread that publishes. Both hand
// the text to mqtt_send, which the main thread's network loop delivers.
#pragma once

struct mapdata_entry;

// Builds the entry's JSON object, serialises it (jansson's default layout:
// one line, ", " and ": " separators, UTF-8 kept) and publishes it on the
// entry's topic. A null entry, or a failure to build or serialise, sends
// nothing and logs nothing; a failed publish is logged by mqtt_send.
void publish_entry_message(mapdata_entry *entry) noexcept;

// mqtt_send(topic, payload) when both are given, returning its result;
// otherwise sends nothing and returns 0.
int send_message(const char *topic, const char *payload) noexcept;
