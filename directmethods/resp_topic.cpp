/*
 * Keeps the request topic up to the slash of "/POST" and from "/?$" on, and joins the two around
 * the status. The length is checked before anything is copied into out.
 */
#include "directmethods/resp_topic.h"

#include <cstring>
#include <string_view>

namespace dravink {

bool resp_topic_build(const char *request, bool success, char (&out)[RESP_TOPIC_SIZE]) noexcept {
    out[0] = '\0';
    if (!request) return false;
    const std::string_view topic(request);
    const std::size_t post = topic.find("/POST");
    const std::size_t rid = topic.find("/?$");
    if (post == std::string_view::npos || rid == std::string_view::npos || post > rid) return false;
    // "/POST" cannot overlap "/?$" (no "/" follows its first character), so
    // the kept head ends before the identifier begins.
    const std::string_view head = topic.substr(0, post + 1);
    const std::string_view status = success ? "res/200" : "res/400";
    const std::string_view tail = topic.substr(rid);
    // For devices/methods/POST/reboot/?$rid=7 the head has 16 characters, the status 7 and the
    // tail 8, so 31 in all.
    const std::size_t size = head.size() + status.size() + tail.size();
    // At most 510 characters pass, so the terminating zero still fits.
    if (size > RESP_TOPIC_MAX) return false;
    char *at = out;
    for (const std::string_view part : {head, status, tail}) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    *at = '\0';
    return true;
}

}  // namespace dravink
