/*
 * Builds and searches one global singly linked list of subscription topics. Insertions go through
 * topic_list_add, which drops duplicates, so topic_list_build can feed it sources that overlap.
 * The head and the next links own the nodes, while tail only points at the last one. The list
 * stores pointers, so the texts must outlive it.
 */
#include "mqtt/topic_list.h"

#include <cstring>
#include <new>

#include "config/config.h"
#include "mapping/mapdata.h"

topic_node_list topic_list;

namespace {

// The custom message rule whose messages are received rather than sent.
constexpr std::uint32_t cust_msg_rule_inbound = 3;

bool is_write_fc(std::uint32_t fc) {
    return fc == 5 || fc == 6 || fc == 15 || fc == 16;
}

void add_text(const cfg_text &t) {
    if (t) topic_list_add(t->c_str());
}

}  // namespace

const topic_node *topic_list_find(const char *topic) {
    if (!topic) return nullptr;
    for (const topic_node *n = topic_list.head.get(); n; n = n->next.get()) {
        if (std::strcmp(n->topic, topic) == 0) return n;
    }
    return nullptr;
}

bool topic_list_add(const char *topic) {
    if (!topic || !*topic || topic_list_find(topic)) return false;
    std::unique_ptr<topic_node> node{new (std::nothrow) topic_node};
    if (!node) return false;
    node->topic = topic;
    // Taken before the move, which leaves node null.
    topic_node *added = node.get();
    // tail is null exactly when the list is empty: the first node goes to head, a later one behind
    // the old tail.
    if (topic_list.tail) {
        topic_list.tail->next = std::move(node);
    } else {
        topic_list.head = std::move(node);
    }
    topic_list.tail = added;
    ++topic_list.count;
    return true;
}

void topic_list_build(const cfg_info &cfg, const mapdata_entry *entries) {
    if (cfg.cust_msg_enable) {
        for (const cust_msg_cfg &m : cfg.cust_msg) {
            if (m.rule == cust_msg_rule_inbound) add_text(m.topic);
        }
    } else if (!cfg_sparkplug_enabled(cfg)) {
        // With Sparkplug B its commands replace the JSON write requests.
        for (const mapdata_entry *e = entries; e; e = e->next) {
            if (is_write_fc(e->fc)) topic_list_add(e->topic.c_str());
        }
    }
    if (cfg.direct_method_enable) {
        for (const direct_method_cfg &d : cfg.direct_method) add_text(d.topic);
    }
}

void topic_list_free() {
    // Unlinked one node at a time: a chained destructor would recurse once
    // per node.
    std::unique_ptr<topic_node> n = std::move(topic_list.head);
    while (n) n = std::move(n->next);
    // By now it points at a freed node; left as it is, the next add would write through it.
    topic_list.tail = nullptr;
    topic_list.count = 0;
}
