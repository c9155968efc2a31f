/*
 * Joins ids into topics and takes the device id back out of a DCMD topic; the joining functions
 * check nothing, so ids must have passed sparkplug_id first.
 */
#include "sparkplug/sparkplug_topics.h"

namespace dravink::sparkplug {

std::string sparkplug_id(std::string_view text) {
    std::string id(text);
    for (char &c : id) {
        // Unsigned, or UTF-8 bytes from 0x80 up could count as negative and be replaced as control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '+' || c == '#' || u < 0x20 || u == 0x7F) c = '_';
    }
    return id;
}

std::string node_topics::node_topic(const char *type) const {
    return std::string(NAMESPACE) + "/" + group + "/" + type + "/" + node;
}

std::string node_topics::device_topic(const char *type, const std::string &device) const {
    return node_topic(type) + "/" + device;
}

std::string state_topic(const std::string &host) {
    return std::string(NAMESPACE) + "/STATE/" + host;
}

std::string dcmd_device(const node_topics &t, std::string_view topic) {
    const std::string prefix = t.node_topic("DCMD") + "/";
    // The <= also refuses a topic that ends right after the prefix, with no device id.
    if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix) return {};
    const std::string_view rest = topic.substr(prefix.size());
    if (rest.find('/') != std::string_view::npos) return {};
    return std::string(rest);
}

}  // namespace dravink::sparkplug
