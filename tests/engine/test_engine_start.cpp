// The device table as mbengine_start builds and prints it: one device per
// address, in the order of first use, with the unit address and framing of
// its first entry.
#include <gtest/gtest.h>

#include <string>

#include "base/flags.h"
#include "engine/mbengine.h"
#include "tests/engine/engine_support.h"

namespace {

using dravink::test::log_capture;
using dravink::test::temp_dir;

const char *const TAIL = ",3,1,1,Integer,None,no,Integer,1,0,1000,no";

// Started with the stop flag already set, the threads create the contexts
// and end without opening any device.
std::string start_and_stop(int timeout_ms) {
    g_quit = 1;
    testing::internal::CaptureStdout();
    mbengine_start(timeout_ms, 0);
    mbengine_stop();
    g_quit = 0;
    return testing::internal::GetCapturedStdout();
}

TEST(EngineStart, OneDevicePerAddressInOrderOfFirstUse) {
    temp_dir dir;
    log_capture log(dir);
    dravink::test::load_table(
        dir, {
                 std::string("t,a,192.168.1.10,502,1") + TAIL,
                 std::string("t,b,192.168.1.10,502,2") + TAIL,  // same endpoint, other unit
                 std::string("t,c,Expansion Port1,RTU,3") + TAIL,
                 std::string("t,d,expansion port1,ASCII,4") + TAIL,  // same port, other framing
                 std::string("t,e,Expansion Port2,ASCII,5") + TAIL,
                 std::string("t,f,192.168.1.10,503,6") + TAIL,
                 std::string("t,g,USB Port,RTU,7") + TAIL,
             });
    const std::string out = start_and_stop(1500);
    EXPECT_NE(out.find("--------------------\n"
                       "modbus devices : 5\n"
                       "192.168.1.10:502, id:1, timeout:1500\n"
                       "Expansion Port1:RTU, id:3, timeout:1500\n"
                       "Expansion Port2:ASCII, id:5, timeout:1500\n"
                       "192.168.1.10:503, id:6, timeout:1500\n"
                       "USB Port:RTU, id:7, timeout:1500\n"
                       "--------------------\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("modbus w free\n"), std::string::npos);
    EXPECT_NE(out.find("modbus destroy (q=0)\n"), std::string::npos);
    // Every entry carries the response timeout, not only the device records.
    for (mapdata_entry *e = mapdata_head; e; e = e->next)
        EXPECT_EQ(e->mbdevice.response_timeout, 1500u);
    EXPECT_EQ(log.lines(R"(\[modbus\] Expansion Port1:RTU created$)").size(), 1u);
    EXPECT_EQ(log.lines(R"(\[modbus\] 192\.168\.1\.10:503 modbus free$)").size(), 1u);
    EXPECT_TRUE(log.lines("connecting").empty());  // stopped before the first cycle
    mapdata_free();
}

TEST(EngineStart, EmptyTablePrintsNoSummary) {
    temp_dir dir;
    dravink::test::load_table(dir, {});
    const std::string out = start_and_stop(1000);
    EXPECT_EQ(out.find("modbus devices"), std::string::npos);
    EXPECT_NE(out.find("modbus destroy (q=0)\n"), std::string::npos);
}

}  // namespace
