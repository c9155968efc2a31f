// The inbound topic rule the write path, the custom inbound templates and the
// direct methods share: a trailing "#" takes everything below its prefix,
// any other topic takes itself and its leading parts.
#include <gtest/gtest.h>

#include <ostream>

#include "mqtt/inbound_topic.h"

namespace {

struct topic_case {
    const char *configured;
    const char *received;
    bool matches;
};

std::ostream &operator<<(std::ostream &os, const topic_case &c) {
    return os << c.configured << " <- " << c.received;
}

const topic_case TOPICS[] = {
    {"plant/write/#", "plant/write/a", true},
    {"plant/write/#", "plant/write/a/b", true},
    {"plant/write/#", "plant/write/", true},
    {"plant/write/#", "plant/write", false},
    {"plant/write/#", "plant/other/a", false},
    {"#", "anything/at/all", true},
    {"plant/valve1", "plant/valve1", true},
    {"plant/valve1", "plant/valve", true},  // a leading part of the entry's topic
    {"plant/valve1", "plant/valve10", false},
    {"plant/valve1", "plant/valve2", false},
    {"plant/+/set", "plant/p1/set", false},  // only a trailing '#' is a wildcard
    {"plant/+/set", "plant/+/set", true},
    {"Plant/valve1", "plant/valve1", false},
};

class InboundTopic : public ::testing::TestWithParam<topic_case> {};

TEST_P(InboundTopic, Matches) {
    EXPECT_EQ(inbound_topic_matches(GetParam().configured, GetParam().received),
              GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(Table, InboundTopic, ::testing::ValuesIn(TOPICS));

}  // namespace
