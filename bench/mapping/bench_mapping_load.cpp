// Start-up cost of the mapping table: how long loading a 100 000-line CSV
// file takes (the goal is well under a second), both the reading alone and
// the whole start-up step with its three listings.
//
// Usage: bench_mapping_load [lines] [runs]. Prints one line per figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mapping/mapdata.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Full-width lines as a router's pages write them: every column present.
std::string csv_line(int n, bool good) {
    const std::string number = std::to_string(n);
    return "plant/line" + std::to_string(n % 50) + "/values,value" + number + ",192.168.1." +
           std::to_string(n % 250 + 1) + ",502,1," + (good ? "3" : "7") + "," +
           std::to_string(n % 60000 + 1) +
           ",2,Float,Double Word,no,Float,0.1,0,1000,yes,custom one,custom two,0,1,"
           "c3,c4,c5,c6,c7,c8,c9,c10\r\n";
}

void write_csv(const fs::path &path, int lines, int bad_every) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int n = 0; n < lines; ++n) out << csv_line(n, bad_every == 0 || n % bad_every != 0);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct figures {
    double best;
    double median;
};

template <typename F>
figures measure(int runs, F &&run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = clock_type::now();
        run();
        times.push_back(seconds_since(start));
        mapdata_free();
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

// The console listing goes to the terminal in the daemon; here it would
// swamp the figures, so both streams go to /dev/null while it runs.
template <typename F>
void quietly(F &&run) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = dup(1), err = dup(2);
    std::FILE *null = std::fopen("/dev/null", "w");
    if (null) {
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
        std::fclose(null);
    }
    run();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
}

void report(const char *what, int lines, const figures &f) {
    std::printf("%-44s %7d lines: best %8.1f ms, median %8.1f ms, %6.0f ns/line\n", what, lines,
                f.best * 1e3, f.median * 1e3, f.median * 1e9 / lines);
}

}  // namespace

int main(int argc, char **argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (lines <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [lines] [runs]\n", argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/dravink-bench-mapping-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path good = dir / "good.csv", mixed = dir / "mixed.csv";
    write_csv(good, lines, 0);
    write_csv(mixed, lines, 3);
    const std::string map = (dir / "map.txt").string(), ex_map = (dir / "ex_map.txt").string();

    std::printf("mapping table load, %d runs each (file size %ju bytes)\n", runs,
                static_cast<std::uintmax_t>(fs::file_size(good)));
    report("do_readcsv, every line good", lines, measure(runs, [&] { do_readcsv(good.c_str()); }));
    report("do_readcsv, every third line dropped", lines,
           measure(runs, [&] { do_readcsv(mixed.c_str()); }));
    report("mapdata_init with listings, every line good", lines, measure(runs, [&] {
               quietly([&] { mapdata_init(good.c_str(), map.c_str(), ex_map.c_str()); });
           }));

    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
