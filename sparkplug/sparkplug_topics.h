// The Sparkplug B topic namespace of this edge node:
//   spBv1.0/<group>/<NBIRTH|NDEATH|NDATA|NCMD>/<edge node>
//   spBv1.0/<group>/<DBIRTH|DDEATH|DDATA|DCMD>/<edge node>/<device>
//   spBv1.0/STATE/<primary host>
// Every id is one topic level: the characters Sparkplug reserves in ids
// ('/', '+', '#') and control characters become '_' (sparkplug_id), so
// "/dev/ttyS0" would be "_dev_ttyS0" and "10.0.0.5:502" stays as it is.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace dravink::sparkplug {

inline constexpr char NAMESPACE[] = "spBv1.0";

std::string sparkplug_id(std::string_view text);

struct node_topics {
    std::string group;  // ids, already made valid
    std::string node;

    std::string node_topic(const char *type) const;
    std::string device_topic(const char *type, const std::string &device) const;
    // The subscriptions of the commands: NCMD, and DCMD of every device.
    std::string ncmd() const { return node_topic("NCMD"); }
    std::string dcmd_all() const { return node_topic("DCMD") + "/+"; }
};

std::string state_topic(const std::string &host);

// The device id of a DCMD topic of these topics ("" when topic is not one).
std::string dcmd_device(const node_topics &t, std::string_view topic);

}  // namespace dravink::sparkplug
