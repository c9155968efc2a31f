// Waiting on a condition with a deadline, never a fixed sleep. Deadlines are
// stretched by DRAVINK_TIMING on slow machines. Header-only; any test thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace dravink::test {

// The factor DRAVINK_TIMING gives every deadline (1 when unset).
inline double timing() {
    const char *t = std::getenv("DRAVINK_TIMING");
    return t ? std::atof(t) : 1.0;
}

// Polls cond every 10 ms until it holds or the (scaled) deadline passes;
// returns whether it held.
inline bool wait_until(const std::function<bool()> &cond, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * timing());
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace dravink::test
