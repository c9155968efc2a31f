// topic_list: the distinct MQTT topics the client subscribes, in order of
// first occurrence, each once.
//
// Built by main on the main thread before any other thread starts, read-only
// afterwards (the main loop subscribes it, the message callback looks topics
// up in it), freed at shutdown. The nodes are owned by the list; the topic
// texts are borrowed from g_cfg and from the mapping entries, which both live
// until shutdown.
#pragma once

#include <cstdint>
#include <memory>

struct cfg_info;
struct mapdata_entry;

struct topic_node {
    std::unique_ptr<topic_node> next;
    const char *topic = nullptr;  // borrowed, never freed here
};

struct topic_node_list {
    std::unique_ptr<topic_node> head;
    topic_node *tail = nullptr;
    std::int32_t count = 0;
};

extern topic_node_list topic_list;

// The first node whose topic equals topic exactly (case-sensitive), or null.
const topic_node *topic_list_find(const char *topic);

// Appends topic unless it is null, empty or already listed. Returns true when
// a node was added; an allocation failure skips the topic.
bool topic_list_add(const char *topic);

// Builds the list from cfg and the mapping table starting at entries:
// with custom messages enabled, the topics of the custom messages of rule 3
// (mapping entries then contribute nothing); otherwise the topics of the
// entries with a write function code (5, 6, 15, 16), in table order; then,
// with direct methods enabled, the ten direct-method topics.
void topic_list_build(const cfg_info &cfg, const mapdata_entry *entries);

// Frees every node (not the topic texts); the list is empty afterwards.
void topic_list_free();
