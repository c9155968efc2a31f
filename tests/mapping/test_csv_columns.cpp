// The column table read by the parser and the checker alike: a ranged
// column takes both ends of its range as written and replaces what lies
// beyond with its default, and the reason given names the same range and
// default, as the checker prints it.
#include <string>
#include <vector>

#include "mapping/csv_columns.h"
#include "tests/mapping/mapping_support.h"

namespace {

using dravink::csv_column;
using dravink::csv_columns;

// A good line of every column, on change (group 0, heartbeat 0).
std::vector<std::string> good_line() {
    return {"t",  "n",       "127.0.0.1", "502", "1",    "3",   "1",  "1",   "Integer", "None",
            "no", "Integer", "1",         "0",   "1000", "yes", "e1", "e2",  "0",       "1",
            "x3", "x4",      "x5",        "x6",  "x7",   "x8",  "x9", "x10", "0",       "0"};
}

mapdata_line_report check(int column, const std::string &text) {
    std::vector<std::string> fields = good_line();
    fields.at(static_cast<std::size_t>(column)) = text;
    std::string line;
    for (const std::string &f : fields) line += (line.empty() ? "" : ",") + f;
    mapdata_entry e{};
    mapdata_line_report report;
    EXPECT_TRUE(mapdata_check_line(line.c_str(), &e, &report)) << line;
    return report;
}

TEST(CsvColumns, ARangedColumnsEndsAreTakenAndBeyondThemItsDefaultIsSaid) {
    const std::vector<std::string> said{
        "poll interval is not 1 to 10000000 ms: 10000 is used",
        "group is not 0 to 500: 0 (no group) is used",
        "group interval is not 1 to 10000 s: 1 is used",
        "heartbeat is not 0 to 1000000 s: 0 is used (no heartbeat)",
    };
    std::vector<std::string> reasons;
    for (const csv_column &c : csv_columns) {
        if (c.high == 0 || !c.as_written) continue;
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(check(c.index, std::to_string(c.low)).defaults.empty());
        EXPECT_TRUE(check(c.index, std::to_string(c.high)).defaults.empty());
        const mapdata_line_report beyond = check(c.index, std::to_string(c.high + 1ull));
        ASSERT_EQ(beyond.defaults.size(), 1u);
        EXPECT_EQ(beyond.defaults[0].column, c.index);
        reasons.push_back(beyond.defaults[0].reason);
    }
    EXPECT_EQ(reasons, said);
}

}  // namespace
