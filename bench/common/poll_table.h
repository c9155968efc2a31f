// The mapping table the engine benchmarks poll: ENTRIES single holding
// registers on the benchmark slave (entry i reads register i + 1 as an
// Integer), all with one poll interval and one publishing rule. Called on the
// main thread while the engine is stopped; header-only, the program links the
// mapping library.
#pragma once

#include <fstream>
#include <string>

#include "mapping/mapdata.h"

namespace bench {

inline constexpr int ENTRIES = 500;

// Writes the table to /tmp/bench-config.csv and loads it in place of the
// current one: every poll_ms milliseconds, published on change or on every
// read, as mqtt_type (the MQTT data type's CSV name).
inline void write_table(int slave_port, unsigned poll_ms, bool on_change,
                        const char *mqtt_type = "Integer") {
    const std::string path = "/tmp/bench-config.csv";
    std::ofstream out(path);
    for (int i = 0; i < ENTRIES; ++i)
        out << "bench/" << i << ",v" << i << ",127.0.0.1," << slave_port << ",1,3," << i + 1
            << ",1,Integer,None,no," << mqtt_type << ",1,0," << poll_ms << ","
            << (on_change ? "yes" : "no") << "\n";
    out.close();
    mapdata_free();
    do_readcsv(path.c_str());
}

}  // namespace bench
