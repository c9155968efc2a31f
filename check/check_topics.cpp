// Which writable entries a write request can reach.
#include <cstring>
#include <string>

#include "check/check.h"
#include "mqtt/inbound_topic.h"

namespace dravink {

namespace {

bool writable(const mapdata_entry &e) {
    return e.fc == 5 || e.fc == 6 || e.fc == 15 || e.fc == 16;
}

bool readable(const mapdata_entry &e) {
    return e.fc >= 1 && e.fc <= 4;
}

std::string quoted(const char *text) {
    return std::string("\"") + text + "\"";
}

// The line of an entry in the file is not kept; its id and name say which
// it is.
std::string entry_name(const mapdata_entry &e) {
    return "entry " + std::to_string(e.id) + " " + quoted(e.name.c_str());
}

// A topic no message is delivered on, or none the lookup matches.
const char *unreachable_topic(const char *topic) {
    if (!*topic) return "its topic is empty: it is not subscribed";
    const char *hash = std::strchr(topic, '#');
    if (hash && hash[1] != '\0')
        return "its topic has a \"#\" before the end: the broker refuses the subscription";
    if (std::strchr(topic, '+'))
        return "its topic has a \"+\": messages arrive, but the lookup knows only a trailing "
               "\"#\", so none writes it";
    return nullptr;
}

}  // namespace

void check_topics(const cfg_info &cfg, const std::vector<mapdata_entry *> &entries,
                  check_result &out) {
    bool any_writable = false;
    for (const mapdata_entry *w : entries) {
        if (!writable(*w)) continue;
        any_writable = true;
        if (const char *why = unreachable_topic(w->topic.c_str())) {
            out.add(check_severity::error, "topics", entry_name(*w) + " is never written: " + why);
            continue;
        }
        // A request on the entry's own topic reaches the first entry with its
        // name whose topic matches: an earlier one takes it.
        for (const mapdata_entry *e : entries) {
            if (e == w) break;
            if (std::strcmp(e->name.c_str(), w->name.c_str()) != 0 ||
                !inbound_topic_matches(e->topic.c_str(), w->topic.c_str()))
                continue;
            out.add(check_severity::error, "topics",
                    entry_name(*w) + " is never written: a request on " + quoted(w->topic.c_str()) +
                        " reaches " + entry_name(*e) +
                        (writable(*e) ? " first, which is written instead"
                                      : " first, which is read-only, so nothing is written"));
            break;
        }
        // The daemon publishes read values on the topic it listens to: its
        // own messages come back as write requests.
        for (const mapdata_entry *r : entries) {
            if (!readable(*r) || std::strcmp(r->topic.c_str(), w->topic.c_str()) != 0) continue;
            out.add(check_severity::warning, "topics",
                    entry_name(*r) + " (read) and " + entry_name(*w) + " (written) share topic " +
                        quoted(w->topic.c_str()) +
                        ": the gateway receives its own published values as write requests");
            break;
        }
    }
    if (any_writable && cfg.cust_msg_enable)
        out.add(check_severity::warning, "topics",
                "cust_msg_enable is set: writable entries are written only through inbound "
                "custom messages, their own topics are not subscribed");
}

}  // namespace dravink
