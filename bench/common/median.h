// The figure a benchmark reports over its rounds: the median, which one
// round disturbed by the machine does not move. Header-only.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The middle value (the upper one of an even count); 0 for no value.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench
