// Matching a received message against the ten slots: which slots get a job,
// in which order, and the "find topic" lines with their comparison lengths.
// The worker is not started here: the jobs stay in the queue to be read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "directmethods/direct_methods.h"
#include "directmethods/worker.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using dravink::test::log_capture;
using dravink::test::temp_dir;

// The jobs queued so far as their slots, oldest first; the queue is emptied.
std::vector<unsigned> take_slots(const std::string &topic, const std::string &payload) {
    std::vector<unsigned> slots;
    dravink::direct_method_queue &queue = dravink::direct_methods_queue();
    while (queue.size() > 0) {
        const auto job = queue.wait_pop();
        if (!job) break;
        EXPECT_EQ(job->topic, topic);
        EXPECT_EQ(job->payload, payload);
        slots.push_back(job->slot);
    }
    return slots;
}

// The messages of the "find topic" lines.
std::vector<std::string> find_lines(const log_capture &log) {
    std::vector<std::string> found;
    for (const std::string &m : log.messages())
        if (m.find("direct method find topic") != std::string::npos) found.push_back(m);
    return found;
}

cfg_info slots_config(const std::vector<cfg_text> &topics) {
    cfg_info cfg;
    cfg.direct_method_enable = 1;
    for (std::size_t i = 0; i < topics.size(); ++i) cfg.direct_method[i].topic = topics[i];
    return cfg;
}

TEST(DirectMethodsFindTopic, SlotTable) {
    // clang-format off
    const struct {
        const char *label;
        std::vector<cfg_text> topics;  // slot 0 first; nullopt: key missing
        std::string received;
        std::vector<unsigned> slots;   // the jobs queued, in order
    } cases[] = {
        {"worked example", {"devices/methods/POST/#"}, "devices/methods/POST/reboot/?$rid=7", {0}},
        {"'#' alone", {"#"}, "a/POST/b/?$1", {0}},
        {"'#' takes the bare prefix", {"a/POST/#"}, "a/POST/", {0}},
        {"prefix without its '/'", {"a/POST/#"}, "a/POST", {}},
        {"equal without '#'", {"a/POST/m/?$1"}, "a/POST/m/?$1", {0}},
        {"received is a leading part", {"a/POST/m/?$1/more"}, "a/POST/m/?$1", {0}},
        {"received is longer", {"a/POST/m"}, "a/POST/m/?$1", {}},
        {"'+' is no wildcard", {"a/+/POST/#"}, "a/b/POST/x/?$1", {}},
        {"case matters", {"A/POST/#"}, "a/POST/x/?$1", {}},
        {"overlapping slots in slot order", {"a/#", "b/#", "a/POST/#", "a/POST/x/?$1"},
         "a/POST/x/?$1", {0, 2, 3}},
        {"missing and empty slots skipped", {std::nullopt, "", "a/#", std::nullopt, "a/#"},
         "a/x", {2, 4}},
        {"slot 10 is looked at", {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, "z/#"}, "z/1", {9}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const cfg_info cfg = slots_config(c.topics);
        direct_methods_find_topic(&cfg, c.received.c_str(), "payload");
        EXPECT_EQ(take_slots(c.received, "payload"), c.slots);
    }
}

TEST(DirectMethodsFindTopic, LogsEverySlotWithItsComparisonLength) {
    const temp_dir dir;
    const cfg_info cfg = slots_config({"dev/POST/#", std::nullopt, "dev/POST/a/?$rid=2", "", "#"});
    {
        const log_capture log(dir);
        direct_methods_find_topic(&cfg, "dev/POST/a/?$rid=1", "x");
        EXPECT_EQ(find_lines(log), (std::vector<std::string>{
                                       "[mqtt] direct method find topic [dev/POST/a/?$rid=1]",
                                       "[mqtt] direct method find topic [dev/POST/#] "
                                       "[dev/POST/a/?$rid=1] 9",
                                       "[mqtt] direct method find topic [dev/POST/a/?$rid=2] "
                                       "[dev/POST/a/?$rid=1] 18",
                                       "[mqtt] direct method find topic [#] "
                                       "[dev/POST/a/?$rid=1] 0",
                                   }));
    }
    EXPECT_EQ(take_slots("dev/POST/a/?$rid=1", "x"), (std::vector<unsigned>{0, 4}));
}

// Disabled, or a message without topic or payload: no job and not a line.
TEST(DirectMethodsFindTopic, NothingWhenDisabledOrIncomplete) {
    const temp_dir dir;
    cfg_info cfg = slots_config({"#"});
    {
        const log_capture log(dir);
        direct_methods_find_topic(&cfg, "a", nullptr);
        direct_methods_find_topic(&cfg, nullptr, "p");
        direct_methods_find_topic(nullptr, "a", "p");
        cfg.direct_method_enable = 0;
        direct_methods_find_topic(&cfg, "a", "p");
        EXPECT_EQ(find_lines(log), std::vector<std::string>{});
    }
    EXPECT_EQ(dravink::direct_methods_queue().size(), 0u);
}

// At its bound the queue refuses a job with a line that says so; the jobs
// already queued stay, and one taken makes room for the next.
TEST(DirectMethodsFindTopic, FullQueueRefusesTheJobWithALine) {
    const temp_dir dir;
    const cfg_info cfg = slots_config({"a/#", "a/POST/#"});
    dravink::direct_method_queue &queue = dravink::direct_methods_queue();
    const std::size_t bound = dravink::direct_method_queue::MAX_JOBS;
    const log_capture log(dir);
    for (std::size_t i = 0; i + 1 < bound; ++i) direct_methods_find_topic(&cfg, "a/x", "p");
    EXPECT_EQ(queue.size(), bound - 1);
    // Room for slot 1's job, none for slot 2's.
    direct_methods_find_topic(&cfg, "a/POST/x/?$1", "p");
    EXPECT_EQ(queue.size(), bound);
    EXPECT_EQ(log.lines(R"(\[mqtt\] direct method queue full)").size(), 1u);
    EXPECT_TRUE(log.text().find("[mqtt] direct method queue full, script-2.sh not queued "
                                "[a/POST/x/?$1]") != std::string::npos);
    ASSERT_TRUE(queue.wait_pop());
    direct_methods_find_topic(&cfg, "a/x", "p");
    EXPECT_EQ(queue.size(), bound);
    EXPECT_EQ(queue.clear(), bound);
}

// The payload is copied up to its first zero byte.
TEST(DirectMethodsFindTopic, PayloadUpToItsFirstZeroByte) {
    const cfg_info cfg = slots_config({"#"});
    const char payload[] = "before\0after";
    direct_methods_find_topic(&cfg, "t", payload);
    EXPECT_EQ(take_slots("t", "before"), std::vector<unsigned>{0});
}

}  // namespace
