// The edge node's parts that need no broker: the id rule and the command
// topics, the bdSeq kept across restarts in its file, and the data type of
// an entry's metric (with the value it carries, as the JSON message shows
// it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/owners.h"
#include "sparkplug/sparkplug_bdseq.h"
#include "sparkplug/sparkplug_topics.h"
#include "sparkplug/sparkplug_values.h"
#include "tests/support/entries.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dravink::sparkplug;
using dravink::test::make_entry;

// Slash, plus, hash and the newline become underscores, since the first three have a meaning of
// their own in MQTT topics. Colons, dots and blanks stay.
TEST(SparkplugTopics, IdsAndCommandTopics) {
    EXPECT_EQ(sparkplug_id("/dev/ttyS0"), "_dev_ttyS0");
    EXPECT_EQ(sparkplug_id("10.0.0.5:502"), "10.0.0.5:502");
    EXPECT_EQ(sparkplug_id("Expansion Port2"), "Expansion Port2");
    EXPECT_EQ(sparkplug_id("a+b#c\nd"), "a_b_c_d");
    const node_topics t{"plant", "gw1"};
    EXPECT_EQ(t.node_topic("NBIRTH"), "spBv1.0/plant/NBIRTH/gw1");
    EXPECT_EQ(t.device_topic("DDATA", "10.0.0.5:502"), "spBv1.0/plant/DDATA/gw1/10.0.0.5:502");
    // The plus sign stands for exactly one topic level, so one subscription covers the commands of
    // each device under this node.
    EXPECT_EQ(t.dcmd_all(), "spBv1.0/plant/DCMD/gw1/+");
    EXPECT_EQ(state_topic("scada"), "spBv1.0/STATE/scada");
    EXPECT_EQ(dcmd_device(t, "spBv1.0/plant/DCMD/gw1/10.0.0.5:502"), "10.0.0.5:502");
    // An empty result means "no device of this node": the device level is empty, has a further
    // level below it, or belongs to gw10, which merely starts like gw1.
    EXPECT_EQ(dcmd_device(t, "spBv1.0/plant/DCMD/gw1/"), "");
    EXPECT_EQ(dcmd_device(t, "spBv1.0/plant/DCMD/gw1/a/b"), "");
    EXPECT_EQ(dcmd_device(t, "spBv1.0/plant/DCMD/gw10/a"), "");
}

class BdSeqFile : public ::testing::Test {
  protected:
    dravink::test::temp_dir dir;
    // Declared after dir because its initializer opens that directory; members are built in order
    // of declaration and destroyed in reverse, so the descriptor closes first.
    dravink::fd_owner fd{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    std::string path() const { return dir.file("sparkplug_bdseq"); }
};

TEST_F(BdSeqFile, NextStartFollowsTheKeptNumber) {
    EXPECT_EQ(bdseq_next_start(fd.get()), 0);  // none kept
    ASSERT_TRUE(bdseq_keep(fd.get(), 5));
    // The file holds bare decimal digits with no newline, and the reader below accepts nothing
    // looser.
    EXPECT_EQ(dravink::test::read_file(path()), "5");
    EXPECT_EQ(bdseq_next_start(fd.get()), 6);
    ASSERT_TRUE(bdseq_keep(fd.get(), 255));
    EXPECT_EQ(bdseq_next_start(fd.get()), 0);  // modulo 256
    // Without a directory the start falls back to 0, while keeping a number reports failure.
    EXPECT_EQ(bdseq_next_start(-1), 0);
    EXPECT_FALSE(bdseq_keep(-1, 1));
}

TEST_F(BdSeqFile, WhatIsNotANumberStartsAtZero) {
    // The whole text must be a number from 0 to 255. A lenient parser would give itself away:
    // "7\n" would lead to 8 and "12abc" to 13.
    for (const char *text : {"", "x", "256", "-1", "12abc", "7\n"}) {
        dir.write("sparkplug_bdseq", text);
        EXPECT_EQ(bdseq_next_start(fd.get()), 0) << text;
    }
}

TEST_F(BdSeqFile, ALinkIsNeitherReadNorFollowed) {
    // If the link were followed, the next start would be 10. The last check shows that the refused
    // write left the target untouched.
    const std::string target = dir.write("elsewhere", "9");
    std::filesystem::create_symlink(target, path());
    EXPECT_EQ(bdseq_next_start(fd.get()), 0);
    EXPECT_FALSE(bdseq_keep(fd.get(), 3));
    EXPECT_EQ(dravink::test::read_file(target), "9");
}

TEST(SparkplugTypes, EntryDataTypes) {
    using namespace dravink::test;
    struct row {
        std::int32_t mqtt_type;
        std::uint32_t single;
        std::uint32_t array;
    };
    // Arrays of 32 bit types use the 64 bit array types, so INT pairs DT_INT32 with
    // DT_INT64_ARRAY. The unknown type 99 falls back to boolean in both forms.
    const row rows[] = {
        {BOOL, DT_BOOLEAN, DT_BOOLEAN_ARRAY}, {INT, DT_INT32, DT_INT64_ARRAY},
        {UINT, DT_UINT32, DT_UINT64_ARRAY},   {FLOAT, DT_DOUBLE, DT_DOUBLE_ARRAY},
        {LONG, DT_INT64, DT_INT64_ARRAY},     {ULONG, DT_UINT64, DT_UINT64_ARRAY},
        {STRING, DT_STRING, DT_STRING_ARRAY}, {99, DT_BOOLEAN, DT_BOOLEAN_ARRAY},
    };
    for (const row &r : rows) {
        EXPECT_EQ(entry_datatype(*make_entry(3, INT, r.mqtt_type)), r.single) << r.mqtt_type;
        EXPECT_EQ(entry_datatype(*make_entry(3, INT, r.mqtt_type, 1, 3)), r.array) << r.mqtt_type;
    }
}

TEST(SparkplugTypes, ValuesAsTheJsonMessageShowsThem) {
    using namespace dravink::test;
    // An Integer register of -2, as Integer, then scaled into a Float.
    auto e = make_entry(3, INT, INT);
    const std::uint16_t reg = 0xFFFE;
    std::memcpy(e->raw, &reg, sizeof reg);
    metric m;
    m.datatype = entry_datatype(*e);
    entry_metric_value(e.get(), m);
    EXPECT_FALSE(m.is_null);
    EXPECT_EQ(m.kind, value_kind::int_value);
    // The negative value is carried as its 32 bit two's complement pattern: -2 is 0xFFFFFFFE.
    EXPECT_EQ(m.integer, 0xFFFFFFFEu);

    e->mqtt_type = FLOAT;
    e->multiplier = 0.1;
    // The datatype is worked out again whenever mqtt_type changes, before the value is filled in
    // for the same metric. -2 * 0.1 gives -0.2.
    m.datatype = entry_datatype(*e);
    entry_metric_value(e.get(), m);
    EXPECT_EQ(m.kind, value_kind::double_value);
    EXPECT_DOUBLE_EQ(m.real, -0.2);

    // Unsigned Integer: in long_value, as the reference implementation has it.
    e->mqtt_type = UINT;
    // Takes back the 0.1 of the step before, so the register's 16 bits show unscaled: 0xFFFE is
    // 65534.
    e->multiplier = 1;
    m.datatype = entry_datatype(*e);
    entry_metric_value(e.get(), m);
    EXPECT_EQ(m.kind, value_kind::long_value);
    EXPECT_EQ(m.integer, 65534u);
}

}  // namespace
