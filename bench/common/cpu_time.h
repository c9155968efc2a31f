// The CPU clocks the benchmarks measure with: the calling thread's own time,
// for a stretch of code on one thread, and the whole process's, for a
// measured window. Callable from any thread. Header-only: they are compiled
// into the benchmark that calls them, link-time optimised and without PLT
// like the code it measures (bench_common's library is built plainly).
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <ctime>

namespace bench {

// CPU time of the calling thread so far, in nanoseconds.
inline std::uint64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// User and system CPU time of the whole process so far, in seconds.
inline double cpu_seconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
