// Response topics: the "/POST" ... "/?$" rewrite, where it is refused, and
// the length limit at its edge.
#include <gtest/gtest.h>

#include <string>

#include "directmethods/resp_topic.h"

namespace {

// Exercises resp_topic_build, which replaces the part from the first "/POST" up to the first "/?$"
// with "/res/200" or "/res/400" and keeps what stands on either side. A refused request returns
// false and leaves an empty string in the buffer. The table checks both outcomes for each request,
// and two helpers produce topics of an exact length for the limit tests.
struct topic_case {
    const char *label;
    std::string request;
    const char *ok;    // the response on success; null: refused
    const char *fail;  // the response on failure
};

// The length n must be at least that of head and tail together, since the unsigned subtraction
// would wrap otherwise. With n = 2000, a head of 7 and a tail of 4 characters, 1989 fillers go
// between.
std::string of_length(std::size_t n, const std::string &head, const std::string &tail) {
    return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

// Head "a/" and tail "/?$" around "res/200": a request whose response is
// exactly n characters long.
std::string request_for_response_length(std::size_t n) {
    // The subtracted numbers are the lengths of "a/", "res/200" and "/?$", so n must be at least
    // 12. For n = 510 this adds 498 fillers, and 2 + 7 + 3 + 498 is 510 again.
    const std::string tail = "/?$" + std::string(n - 2 - 7 - 3, 'r');
    return "a/POST/x" + tail;
}

TEST(DirectMethodsRespTopic, RewriteTable) {
    // clang-format off
    const topic_case cases[] = {
        {"worked example", "devices/methods/POST/reboot/?$rid=7",
         "devices/methods/res/200/?$rid=7", "devices/methods/res/400/?$rid=7"},
        {"nothing between", "d/POST/?$rid=1", "d/res/200/?$rid=1", "d/res/400/?$rid=1"},
        {"at the start", "/POST/m/?$", "/res/200/?$", "/res/400/?$"},
        {"first /POST counts", "a/POST/b/POST/c/?$1", "a/res/200/?$1", "a/res/400/?$1"},
        {"first /?$ counts", "a/POST/b/?$1/?$2", "a/res/200/?$1/?$2", "a/res/400/?$1/?$2"},
        {"/POSTED begins /POST", "a/POSTED/?$r", "a/res/200/?$r", "a/res/400/?$r"},
        {"case matters", "a/post/m/?$r", nullptr, nullptr},
        {"no /?$", "devices/methods/POST/reboot", nullptr, nullptr},
        {"? without $", "a/POST/m/?rid=1", nullptr, nullptr},
        {"no /POST", "devices/methods/reboot/?$rid=7", nullptr, nullptr},
        {"wrong order", "a/?$r/POST/m", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
    };
    // clang-format on
    for (const topic_case &c : cases) {
        SCOPED_TRACE(c.label);
        // The buffer starts uninitialised and serves both calls, so a refusal has to write the
        // terminator itself for the comparison with "" to hold.
        char out[dravink::RESP_TOPIC_SIZE];
        EXPECT_EQ(dravink::resp_topic_build(c.request.c_str(), true, out), c.ok != nullptr);
        EXPECT_EQ(std::string(out), c.ok ? c.ok : "");
        EXPECT_EQ(dravink::resp_topic_build(c.request.c_str(), false, out), c.fail != nullptr);
        EXPECT_EQ(std::string(out), c.fail ? c.fail : "");
    }
}

TEST(DirectMethodsRespTopic, LongestResponseIs510Characters) {
    // The lengths lie just below, at and just above the limit, with 600 well past it.
    for (const std::size_t n : {509u, 510u, 511u, 600u}) {
        SCOPED_TRACE(n);
        const std::string request = request_for_response_length(n);
        char out[dravink::RESP_TOPIC_SIZE];
        const bool built = dravink::resp_topic_build(request.c_str(), true, out);
        EXPECT_EQ(built, n <= 510);
        if (built) {
            EXPECT_EQ(std::string(out).size(), n);
            EXPECT_EQ(std::string(out).substr(0, 9), "a/res/200");
        }
    }
    // The request itself may be longer than the buffer: only the response counts.
    const std::string long_request = of_length(2000, "a/POST/", "/?$r");
    // The 1989 fillers belong to the replaced part, so 2000 characters shrink to 13.
    char out[dravink::RESP_TOPIC_SIZE];
    EXPECT_TRUE(dravink::resp_topic_build(long_request.c_str(), false, out));
    EXPECT_EQ(std::string(out), "a/res/400/?$r");
}

TEST(DirectMethodsRespTopic, NullRequestIsRefused) {
    // Filled beforehand, so the empty result shows that a null request still clears the buffer.
    char out[dravink::RESP_TOPIC_SIZE] = "left over";
    EXPECT_FALSE(dravink::resp_topic_build(nullptr, true, out));
    EXPECT_EQ(std::string(out), "");
}

}  // namespace
