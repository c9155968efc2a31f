// The read plan: which entries of a device one request reads, in which
// order the requests go, and where a refused merged read is cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapping/read_plan.h"

namespace {

using dravink::merge_limits;
using dravink::read_span;

struct entry_def {
    std::uint32_t fc;
    std::uint32_t unit;
    std::int32_t address;  // 1-based
    std::int32_t items;    // data_length, count 1
};

// The blocks as text: members by table position, "|" between blocks, e.g.
// "0 1 2|3".
std::string plan_text(const std::vector<entry_def> &defs, merge_limits limits) {
    // The planner gets raw pointers, so this vector keeps the entries alive until the text is
    // built; each has its own allocation, so growth of the vector does not move it.
    std::vector<std::unique_ptr<mapdata_entry>> owned;
    std::vector<mapdata_entry *> entries;
    for (const entry_def &d : defs) {
        owned.push_back(std::make_unique<mapdata_entry>());
        mapdata_entry &e = *owned.back();
        e.fc = d.fc;
        e.mbdevice.slave_id = d.unit;
        e.address = d.address;
        e.data_length = d.items;
        e.count = 1;
        entries.push_back(&e);
    }
    std::string text;
    for (const dravink::read_block &b : dravink::plan_reads(entries, limits)) {
        if (!text.empty()) text += "|";
        // Members are indexes into entries, so the numbers printed are positions in defs, whatever
        // order the plan puts them in.
        for (std::size_t i = 0; i < b.members.size(); ++i)
            text += (i ? " " : "") + std::to_string(b.members[i]);
        // The first member is the one with the lowest address, so a block that started after it
        // would miss registers it has to read.
        const read_span whole = dravink::entry_read_span(*entries[b.members[0]]);
        EXPECT_LE(b.span.start, whole.start);
    }
    return text;
}

struct plan_case {
    // Also the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char *name;
    std::vector<entry_def> entries;
    // The widest gap to bridge, -1 for no merging, then the largest request, both in registers.
    merge_limits limits;
    const char *blocks;
};

// Found by GoogleTest through the argument's namespace; without it a failure would show the case
// as raw bytes.
void PrintTo(const plan_case &c, std::ostream *os) {
    *os << c.name;
}

class ReadPlan : public ::testing::TestWithParam<plan_case> {};

TEST_P(ReadPlan, GroupsEntriesIntoRequests) {
    EXPECT_EQ(plan_text(GetParam().entries, GetParam().limits), GetParam().blocks);
}

// Several cases sit on a limit. Registers 1-2 and 11-12 leave 3 to 10 unused, just the 8 allowed,
// while a start at 12 leaves 9. Coils 1 and 18 leave 16 unused, one register's worth, but 18 and
// 36 leave 17. With 100 as the largest, 40 + 40 fits and a third 40 would make 120, so a new block
// starts at 81.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPlan,
    ::testing::Values(
        plan_case{"OffReadsEachAlone", {{3, 1, 1, 1}, {3, 1, 2, 1}}, {-1, 125}, "0|1"},
        plan_case{
            "GapZeroMergesTouching", {{3, 1, 1, 1}, {3, 1, 2, 1}, {3, 1, 4, 1}}, {0, 125}, "0 1|2"},
        plan_case{"GapBridgesUnusedRegisters", {{3, 1, 1, 2}, {3, 1, 11, 2}}, {8, 125}, "0 1"},
        plan_case{"GapTooNarrow", {{3, 1, 1, 2}, {3, 1, 12, 2}}, {8, 125}, "0|1"},
        plan_case{"OverlapsMerge", {{3, 1, 5, 2}, {3, 1, 5, 1}, {3, 1, 6, 4}}, {0, 125}, "0 1 2"},
        plan_case{"UnitsAndFunctionsApart",
                  {{3, 1, 1, 1}, {3, 2, 2, 1}, {4, 1, 3, 1}, {3, 1, 2, 1}},
                  {8, 125},
                  "0 3|1|2"},
        plan_case{
            "MembersInAddressOrder", {{3, 1, 9, 1}, {3, 1, 1, 1}, {3, 1, 5, 1}}, {8, 125}, "1 2 0"},
        plan_case{"LargestRequestCuts",
                  {{3, 1, 1, 40}, {3, 1, 41, 40}, {3, 1, 81, 40}, {3, 1, 121, 10}},
                  {0, 100},
                  "0 1|2 3"},
        plan_case{"EntryLargerThanTheLargestAlone",
                  {{3, 1, 1, 2}, {3, 1, 3, 50}, {3, 1, 53, 2}},
                  {0, 20},
                  "0|1|2"},
        // Bits: a gap of 1 register is 16 coils.
        plan_case{
            "CoilGapInSixteens", {{1, 1, 1, 1}, {1, 1, 18, 1}, {1, 1, 36, 1}}, {1, 125}, "0 1|2"},
        plan_case{"CoilsAtMost2000",
                  {{2, 1, 1, 1000}, {2, 1, 1001, 1000}, {2, 1, 2001, 1}},
                  {0, 125},
                  "0 1|2"},
        // Blocks go in the order of their first entry in the table.
        plan_case{
            "OrderOfFirstEntry", {{3, 2, 50, 1}, {3, 1, 1, 1}, {3, 2, 51, 1}}, {0, 125}, "0 2|1"}),
    [](const auto &test) { return std::string(test.param.name); });

struct split_case {
    const char *name;
    std::vector<read_span> spans;
    // Index of the first span of the second part: 1 puts only span 0 in the first.
    std::size_t cut;
};

void PrintTo(const split_case &c, std::ostream *os) {
    *os << c.name;
}

class SplitPoint : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitPoint, CutsAtTheWidestGap) {
    EXPECT_EQ(dravink::split_point(GetParam().spans), GetParam().cut);
}

// In WidestGap the gaps are 1, 7 and 1, so the cut falls before span 2. With five equally spaced
// spans, cuts 2 and 3 are equally near the middle and the lower is expected. In CoveredGap the
// step from 3 to 8 lies inside 0 to 10, which leaves 10 to 12 as the only gap.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPoint,
    ::testing::Values(split_case{"Two", {{0, 1}, {5, 6}}, 1},
                      split_case{"WidestGap", {{0, 1}, {2, 3}, {10, 11}, {12, 13}}, 2},
                      split_case{
                          "EqualGapsNearestMiddle", {{0, 1}, {3, 4}, {6, 7}, {9, 10}, {12, 13}}, 2},
                      split_case{"TouchingHalves", {{0, 2}, {2, 4}, {4, 6}, {6, 8}}, 2},
                      // A gap covered by an earlier, longer member is no gap.
                      split_case{"CoveredGap", {{0, 10}, {2, 3}, {8, 9}, {12, 13}}, 3}),
    [](const auto &test) { return std::string(test.param.name); });

}  // namespace
