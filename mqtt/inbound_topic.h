// Inbound topic matching, the one rule by which the write path, the custom
// inbound templates and the direct methods decide whether a received topic
// belongs to a configured one.
//
// Pure; any thread. Both texts are borrowed.
#pragma once

// A configured topic ending in "#" matches every received topic that begins
// with the text before the "#" ("plant/write/#" takes "plant/write/" and all
// below it; "#" alone takes everything). Any other configured topic matches a
// received topic that equals it or is a leading part of it: the comparison
// runs over the length of the received topic, so "plant/valve" matches
// "plant/valve1" while "plant/valve10" does not. Only a trailing "#" is a
// wildcard here: "+" is an ordinary character. False when either is null.
bool inbound_topic_matches(const char *configured, const char *received) noexcept;
