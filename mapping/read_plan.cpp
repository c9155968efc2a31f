/*
 * Turns a device's entries into read requests by a greedy pass over address-sorted spans. With
 * merging on, plan_reads gathers the entries of each unit and function code, sorts them by start,
 * lets cluster grow one open block at a time, and finally puts the blocks back into table order.
 * Spans and limits are compared in the same items, bits or registers, so the limits are converted
 * per function code first. split_point works on spans alone and keeps no state.
 */
#include "mapping/read_plan.h"

#include <algorithm>

namespace dravink {

namespace {

constexpr std::int64_t kBitsPerRegister = 16;
constexpr std::int64_t kMaxReadBits = 2000;

bool bit_function(std::uint32_t fc) {
    return fc == 1 || fc == 2;
}

// Entries that one request can read: the same unit and function code.
bool same_kind(const mapdata_entry &a, const mapdata_entry &b) {
    return a.fc == b.fc && a.mbdevice.slave_id == b.mbdevice.slave_id;
}

// The table positions of one kind of entry, in address order.
std::vector<int> by_address(std::span<mapdata_entry *const> entries, const std::vector<int> &kind) {
    std::vector<int> sorted = kind;
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        return entry_read_span(*entries[a]).start < entry_read_span(*entries[b]).start;
    });
    return sorted;
}

// Cuts one kind's entries, in address order, into requests.
void cluster(std::span<mapdata_entry *const> entries, const std::vector<int> &sorted,
             const merge_limits &limits, std::vector<read_block> &out) {
    // The list must not be empty; plan_reads ensures this, since each kind holds at least the
    // entry it was started from.
    const std::uint32_t fc = entries[sorted.front()]->fc;
    const std::int64_t gap = merge_gap_items(limits, fc);
    const std::int64_t most = merge_max_items(limits, fc);
    read_block open;
    for (const int i : sorted) {
        const read_span s = entry_read_span(*entries[i]);
        const bool alone = s.size() <= 0 || s.size() > most;
        // An overlap makes the distance negative, so it passes the gap test. With gap 2 and max
        // 125, 0-10 and 12-14 join as 0-14.
        const bool joins = !alone && !open.members.empty() && s.start - open.span.end <= gap &&
                           std::max(open.span.end, s.end) - open.span.start <= most;
        if (joins) {
            open.members.push_back(i);
            // An entry lying inside the open span ends earlier, so the end must not shrink to it.
            open.span.end = std::max(open.span.end, s.end);
            continue;
        }
        if (!open.members.empty()) out.push_back(std::move(open));
        open = read_block{{i}, s};
        // Closed at once, so that no later entry can join it.
        if (alone) {
            out.push_back(std::move(open));
            open = read_block{};
        }
    }
    if (!open.members.empty()) out.push_back(std::move(open));
}

int first_in_table(const read_block &b) {
    // Members are in address order, so the first one need not have the lowest index.
    return *std::min_element(b.members.begin(), b.members.end());
}

}  // namespace

read_span entry_read_span(const mapdata_entry &e) noexcept {
    const std::int64_t start = std::int64_t{e.address} - 1;
    return {start, start + mapdata_read_items(e)};
}

std::int64_t merge_gap_items(const merge_limits &limits, std::uint32_t fc) noexcept {
    return bit_function(fc) ? kBitsPerRegister * limits.gap : limits.gap;
}

std::int64_t merge_max_items(const merge_limits &limits, std::uint32_t fc) noexcept {
    if (!bit_function(fc)) return limits.max;
    // A max of 100 gives 1600 bits; 125 reaches the cap of 2000 exactly.
    return std::min(kBitsPerRegister * limits.max, kMaxReadBits);
}

std::vector<read_block> plan_reads(std::span<mapdata_entry *const> entries,
                                   const merge_limits &limits) {
    std::vector<read_block> blocks;
    if (!limits.on()) {
        for (int i = 0; i < static_cast<int>(entries.size()); ++i)
            blocks.push_back({{i}, entry_read_span(*entries[i])});
        return blocks;
    }
    // Each kind (unit and function code) in the order of its first entry.
    std::vector<bool> planned(entries.size(), false);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        if (planned[i]) continue;
        std::vector<int> kind;
        for (int j = i; j < static_cast<int>(entries.size()); ++j) {
            if (planned[j] || !same_kind(*entries[i], *entries[j])) continue;
            planned[j] = true;
            kind.push_back(j);
        }
        cluster(entries, by_address(entries, kind), limits, blocks);
    }
    std::stable_sort(blocks.begin(), blocks.end(), [](const read_block &a, const read_block &b) {
        return first_in_table(a) < first_in_table(b);
    });
    return blocks;
}

std::size_t split_point(std::span<const read_span> spans) noexcept {
    if (spans.size() < 2) return spans.size();
    // The furthest end so far, not the previous one's: after 0-10 and 2-4, a start at 12 leaves 2
    // unused items, not 8.
    std::int64_t reached = spans[0].end;
    std::int64_t widest = 0;
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < spans.size(); ++i) {
        const std::int64_t unused = spans[i].start - reached;
        if (unused > widest) {
            widest = unused;
            cuts.assign(1, i);
        } else if (unused == widest && widest > 0) {
            cuts.push_back(i);
        }
        reached = std::max(reached, spans[i].end);
    }
    if (cuts.empty()) return spans.size() / 2;
    // Of equally wide gaps the one nearest the middle halves the request best.
    const std::size_t middle = spans.size() / 2;
    // On equal distance the earlier cut wins: with six spans and cuts 2 and 4, the result is 2.
    return *std::min_element(cuts.begin(), cuts.end(), [&](std::size_t a, std::size_t b) {
        // Subtracts the smaller from the larger, as an unsigned difference would wrap below zero.
        const auto far = [&](std::size_t c) { return c > middle ? c - middle : middle - c; };
        return far(a) < far(b);
    });
}

}  // namespace dravink
