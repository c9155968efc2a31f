#include "base/log_fold.h"

#include <algorithm>

namespace dravink {

void log_fold_note(std::uint64_t folded, std::string &out) {
    out.append(" [");
    out.append(std::to_string(folded));
    out.append(" identical lines folded]");
}

std::string log_fold::key_of(log_source src, std::string_view text) {
    std::string key;
    const std::string_view file = src.file ? src.file : "";
    key.reserve(text.size() + file.size() + 16);
    key.append(text);
    key.push_back('\0');
    key.append(file);
    key.push_back(':');
    key.append(std::to_string(src.line));
    return key;
}

void log_fold::sweep(std::int64_t now_us, std::vector<fold_line> &due) {
    if (now_us < next_sweep_us_) return;
    next_sweep_us_ = INT64_MAX;
    for (auto it = seen_.begin(); it != seen_.end();) {
        state &s = it->second;
        if (now_us - s.window_start_us < LOG_FOLD_WINDOW_US) {
            next_sweep_us_ = std::min(next_sweep_us_, s.window_start_us + LOG_FOLD_WINDOW_US);
            ++it;
            continue;
        }
        if (s.folded == 0) {
            // A quiet second: the next occurrence counts as a first one.
            it = seen_.erase(it);
            continue;
        }
        due.push_back({it->first.substr(0, s.text_len), s.folded});
        // The fold line opens the next window, as a written repeat would.
        s.folded = 0;
        s.window_start_us = now_us;
        next_sweep_us_ = std::min(next_sweep_us_, now_us + LOG_FOLD_WINDOW_US);
        ++it;
    }
}

fold_verdict log_fold::line(log_source src, std::string_view text, std::int64_t now_us,
                            std::uint64_t *folded) {
    std::string key = key_of(src, text);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
        if (seen_.size() >= LOG_FOLD_SOURCES_MAX) forget_unfolded();
        if (seen_.size() < LOG_FOLD_SOURCES_MAX) {
            seen_.emplace(std::move(key), state{text.size(), now_us, 0});
            next_sweep_us_ = std::min(next_sweep_us_, now_us + LOG_FOLD_WINDOW_US);
        }
        return fold_verdict::write;
    }
    state &s = it->second;
    if (now_us - s.window_start_us < LOG_FOLD_WINDOW_US) {
        ++s.folded;
        return fold_verdict::fold;
    }
    const std::uint64_t n = s.folded;
    s.folded = 0;
    s.window_start_us = now_us;
    next_sweep_us_ = std::min(next_sweep_us_, now_us + LOG_FOLD_WINDOW_US);
    if (n == 0) return fold_verdict::write;
    *folded = n + 1;
    return fold_verdict::write_folded;
}

// Many different lines in one second (library debug lines carry counters):
// the lines with nothing folded are only candidates and make room; those
// with repeats counted stay until their fold line is written.
void log_fold::forget_unfolded() {
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (it->second.folded == 0)
            it = seen_.erase(it);
        else
            ++it;
    }
}

void log_fold::flush(std::vector<fold_line> &due) {
    for (const auto &[key, s] : seen_)
        if (s.folded > 0) due.push_back({key.substr(0, s.text_len), s.folded});
    seen_.clear();
    next_sweep_us_ = INT64_MAX;
}

}  // namespace dravink
