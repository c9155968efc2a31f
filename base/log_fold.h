// Folding of repeated log lines, so that a fault that repeats a line every
// millisecond (a port that cannot be opened, a device that resets every
// connection) costs one line per second instead of filling the rotated logs
// and pushing out the history that explains it.
//
// Identical lines: the same message (the whole text after the time stamp,
// after the log's escaping and cut) written from the same place in the code
// (source file and line of the log call). Per such line:
// - the first occurrence is written at once and opens a window of one second;
// - repeats inside the window are counted, not written;
// - the first repeat after the window writes one fold line, the message
//   followed by " [N identical lines folded]" with N the occurrences it
//   stands for (that repeat included), and opens the next window;
// - a repeat after a window in which nothing was folded is written as it is;
// - a window that ends with lines folded and no repeat to carry them is
//   written by the next log call of any kind (sweep) or by flush at the end.
// So each line appears at most once per second, and the fold lines count
// every occurrence that was not written. Lines in between from other places
// or with other text do not interrupt a fold.
//
// Not locked: the log calls it under g_log_mutex. Times are monotonic
// microseconds given by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dravink {

inline constexpr std::int64_t LOG_FOLD_WINDOW_US = 1000000;
// Distinct lines followed at once. When a new line finds them all taken,
// those with nothing folded are forgotten; if that frees nothing, the new
// line is written without being followed.
inline constexpr std::size_t LOG_FOLD_SOURCES_MAX = 1024;

// Where a log call is.
struct log_source {
    const char *file;
    int line;
};

enum class fold_verdict { write, fold, write_folded };

// A fold line due: the message and the number of occurrences it stands for.
struct fold_line {
    std::string text;
    std::uint64_t folded;
};

// Appends " [N identical lines folded]" to a fold line's message.
void log_fold_note(std::uint64_t folded, std::string &out);

class log_fold {
  public:
    // The verdict for one line; with write_folded, *folded is the count the
    // fold line states.
    fold_verdict line(log_source src, std::string_view text, std::int64_t now_us,
                      std::uint64_t *folded);
    // Appends to due the fold lines of other lines whose window is over. Call
    // after line(), so that a repeat carries its own fold line.
    void sweep(std::int64_t now_us, std::vector<fold_line> &due);
    // Appends every pending fold line to due and forgets every line.
    void flush(std::vector<fold_line> &due);
    std::size_t tracked() const noexcept { return seen_.size(); }

  private:
    struct state {
        std::size_t text_len;  // the key begins with the message
        std::int64_t window_start_us;
        std::uint64_t folded;
    };
    static std::string key_of(log_source src, std::string_view text);
    void forget_unfolded();

    std::unordered_map<std::string, state> seen_;
    std::int64_t next_sweep_us_ = INT64_MAX;
};

}  // namespace dravink
