// The response topic of a direct-method request.
//
// Requests follow a request/response scheme: the request topic holds a
// "/POST" segment and, after it, a request identifier beginning with "/?$".
// The answer goes to the same topic with the text from the "P" of "/POST" up
// to the "/?$" replaced by "res/200" (success) or "res/400" (failure), so
// that the asker can pair it with its request:
//   devices/methods/POST/reboot/?$rid=7  ->  devices/methods/res/200/?$rid=7
//
// Pure; any thread.
#pragma once

#include <cstddef>

namespace dravink {

inline constexpr std::size_t RESP_TOPIC_SIZE = 512;
// The longest response topic, in characters (the rest of the buffer is
// kept free for the terminating zero and one byte to spare).
inline constexpr std::size_t RESP_TOPIC_MAX = 510;

// Builds the response topic of request into out. False (out left empty)
// when request is null, lacks "/POST" or "/?$" (the first occurrence of
// each counts), has the first "/POST" after the first "/?$", or when the
// result would be longer than RESP_TOPIC_MAX characters.
bool resp_topic_build(const char *request, bool success, char (&out)[RESP_TOPIC_SIZE]) noexcept;

}  // namespace dravink
