// Which entries of one device are read with one request: entries of one unit
// and one read function code whose items lie within a gap of unused items
// of each other, up to a largest request. Without merging every entry is a
// request of its own, exactly as it is read alone.
//
// The polling engine plans each device's reads with it at start and splits a
// merged read that the device refuses; the configuration checker prints the
// plan. Pure functions over the entries' configuration; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mapping/mapdata.h"

namespace dravink {

// mb_merge_gap and mb_merge_max, in registers. A negative gap: no merging.
// For coils and discrete inputs both count 16 bits a register, and a request
// carries at most 2000 bits.
struct merge_limits {
    std::int32_t gap = -1;
    std::int32_t max = 125;
    bool on() const noexcept { return gap >= 0; }
};

// The items one read of the entry covers, 0-based on the wire, end excluded:
// its address - 1 and as many items as its own read asks for.
struct read_span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t size() const noexcept { return end - start; }
};
read_span entry_read_span(const mapdata_entry &e) noexcept;

// The gap and the largest request of the limits in the items of function
// code fc (bits for 1 and 2, registers for 3 and 4).
std::int64_t merge_gap_items(const merge_limits &limits, std::uint32_t fc) noexcept;
std::int64_t merge_max_items(const merge_limits &limits, std::uint32_t fc) noexcept;

// One request of the plan: indices into the entries given, in address order
// (of equal starts, table order), and the items it covers.
struct read_block {
    std::vector<int> members;
    read_span span;
};

// The plan of one device: entries holds its readable entries (function code
// 1 to 4, a unit that can be sent) in table order. Blocks come in the order
// of their first entry in the table. An entry whose own read is larger than
// the largest request, or asks for nothing, is a block of its own.
std::vector<read_block> plan_reads(std::span<mapdata_entry *const> entries,
                                   const merge_limits &limits);

// Where a merged read the device refused is cut in two: before the member
// (an index from 1 to spans.size() - 1) that follows the widest run of
// unused items, of equally wide runs the one nearest the middle; in the
// middle of the members when no item between them is unused. spans are the
// members' spans in the block's (address) order.
std::size_t split_point(std::span<const read_span> spans) noexcept;

}  // namespace dravink
