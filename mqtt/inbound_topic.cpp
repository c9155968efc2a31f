/*
 * Decides by prefix comparison whether a received topic fits a configured one.
 */
#include "mqtt/inbound_topic.h"

#include <cstring>

bool inbound_topic_matches(const char *configured, const char *received) noexcept {
    if (!configured || !received) return false;
    const std::size_t n = std::strlen(configured);
    // The n > 0 test keeps an empty configured topic from being indexed at -1.
    if (n > 0 && configured[n - 1] == '#') return std::strncmp(configured, received, n - 1) == 0;
    return std::strncmp(configured, received, std::strlen(received)) == 0;
}
