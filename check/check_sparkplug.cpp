// The Sparkplug B settings' findings: what the node will be called, ids the
// daemon changes, and settings that do not go with Sparkplug.
#include <string>

#include "check/check.h"
#include "sparkplug/sparkplug_topics.h"

namespace dravink {

namespace {

// An id as the daemon uses it, with a warning when it differs from the text.
std::string checked_id(const char *key, const std::string &text, check_result &out) {
    // The comparison with the original text is what detects a change; the changed id is returned
    // either way, so callers build names from what is really used.
    const std::string id = sparkplug::sparkplug_id(text);
    if (id != text)
        out.add(check_severity::warning, "ini",
                std::string(key) + " \"" + text + "\" holds characters a Sparkplug id cannot: \"" +
                    id + "\" is used");
    return id;
}

}  // namespace

// With Sparkplug B off, only settings that need it are reported. With it on, the node's name is
// worked out first, since the note quotes it, and the conflicting settings follow.
void check_sparkplug(const cfg_info &cfg, check_result &out) {
    // The group id is dereferenced below without a test of its own, so that line relies on this
    // early return.
    if (!cfg_sparkplug_enabled(cfg)) {
        for (const auto &[key, value] :
             {std::pair{"sparkplug_edge_node_id", &cfg.sparkplug_edge_node_id},
              std::pair{"sparkplug_primary_host", &cfg.sparkplug_primary_host}})
            if (cfg_given(*value))
                out.add(
                    check_severity::warning, "ini",
                    std::string(key) + " is set without sparkplug_group_id: Sparkplug B is off");
        return;
    }
    const std::string group = checked_id("sparkplug_group_id", *cfg.sparkplug_group_id, out);
    std::string node;
    // The first id given wins: sparkplug_edge_node_id, then mqtt_clientid, then the fixed name.
    // Only the chosen one is checked, so a client id that goes unused here raises no warning.
    if (cfg_given(cfg.sparkplug_edge_node_id)) {
        node = checked_id("sparkplug_edge_node_id", *cfg.sparkplug_edge_node_id, out);
    } else if (cfg_given(cfg.mqtt_clientid)) {
        node = checked_id("mqtt_clientid", *cfg.mqtt_clientid, out);
    } else {
        node = "dravink";
        out.add(check_severity::warning, "ini",
                "neither sparkplug_edge_node_id nor mqtt_clientid is set: the edge node is "
                "called \"dravink\", and two such gateways in one group would be one node");
    }
    // Built from the ids after their change: group "plant" and node "gw1" read spBv1.0/plant/gw1.
    std::string note = "Sparkplug B: edge node spBv1.0/" + group + "/" + node +
                       " in place of the JSON messages and write topics";
    // The host id is also shown in its changed form, within this note.
    if (cfg_given(cfg.sparkplug_primary_host))
        note += "; births wait for the STATE of " +
                sparkplug::sparkplug_id(*cfg.sparkplug_primary_host);
    out.add(check_severity::note, "ini", note);
    if (cfg.cust_msg_enable)
        out.add(check_severity::warning, "ini",
                "cust_msg_enable=1 is ignored: Sparkplug B (sparkplug_group_id) publishes instead");
    if (cfg.mqtt_retain)
        out.add(check_severity::warning, "ini",
                "mqtt_retain=1 retains the Sparkplug B births and data, which hosts do not expect");
}

}  // namespace dravink
