// A device's status message: the members a subscriber reads, the failure as
// kind, code and text, and the time of the latest answered read.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "base/json_owner.h"
#include "modbus/modbus.h"
#include "status/device_status.h"

namespace {

// The text is compared character by character, so flags 0 fixes both spacing and member order. A
// null object or a failed dump yields an empty string instead of constructing std::string from a
// null pointer.
std::string dumped(const dravink::json_ptr &o) {
    const dravink::json_text_ptr text(json_dumps(o.get(), 0));
    return text ? text.get() : "";
}

TEST(DeviceStatus, CountersAndNoFailure) {
    mbdevice_stats s;
    s.reads_ok = 7;
    s.reads_failed = 2;
    s.writes_ok = 3;
    const timeval wall{1000, 0};
    // The key {true, 0} means connected with error 0, which becomes a null last_error. The stats
    // never recorded an answered read, so last_ok is null although a current time is passed.
    const dravink::json_ptr o = device_status_json({true, 0}, s, 5000000, wall);
    EXPECT_EQ(dumped(o),
              "{\"connected\": true, \"last_error\": null, \"reads_ok\": 7, \"reads_failed\": 2, "
              "\"writes_ok\": 3, \"writes_failed\": 0, \"last_ok\": null}");
}

TEST(DeviceStatus, SilentUnitsWhileTheyDoNotAnswer) {
    mbdevice_stats s;
    mbdevice dev{};
    dev.connected = 1;
    // The units go in as 200, 2, 64 so that the ascending list expected below proves the order
    // comes from the unit numbers, not from the order of arrival.
    mbdevice_stats_unit_silent(s, 200, true);
    mbdevice_stats_unit_silent(s, 2, true);
    mbdevice_stats_unit_silent(s, 64, true);
    const device_status_key silent = device_status_now(dev, s);
    const dravink::json_ptr o = device_status_json(silent, s, 5000000, timeval{1000, 0});
    // The searched text runs from last_ok to the closing brace, which also pins silent_units as
    // the last member.
    EXPECT_NE(dumped(o).find(", \"last_ok\": null, \"silent_units\": [2, 64, 200]}"),
              std::string::npos)
        << dumped(o);
    // Answering again is a change of the status; with every unit back the
    // member is gone.
    for (const std::uint32_t unit : {2u, 64u, 200u}) mbdevice_stats_unit_silent(s, unit, false);
    const device_status_key back = device_status_now(dev, s);
    // dev is untouched between the two keys, so only the units that answer again can make them
    // differ.
    EXPECT_FALSE(back == silent);
    EXPECT_EQ(dumped(device_status_json(back, s, 5000000, timeval{1000, 0})).find("silent"),
              std::string::npos);
}

TEST(DeviceStatus, FailuresByKind) {
    // An exception is reported by its own number, MB_ERROR_BASE + 2 giving code 2, while errno
    // values and other library errors keep their full number. 110 and 111 are the Linux values of
    // ETIMEDOUT and ECONNREFUSED.
    struct {
        int err;
        const char *expected;
    } cases[] = {
        {MB_ERROR_BASE + 2,
         "{\"kind\": \"modbus exception\", \"code\": 2, \"text\": \"Illegal data address\"}"},
        {ETIMEDOUT, "{\"kind\": \"time-out\", \"code\": 110, \"text\": \"Connection timed out\"}"},
        {ECONNREFUSED,
         "{\"kind\": \"transport error\", \"code\": 111, \"text\": \"Connection refused\"}"},
        {MB_EBADCRC,
         "{\"kind\": \"transport error\", \"code\": 112345690, \"text\": \"Invalid "
         "CRC\"}"},
    };
    for (const auto &c : cases) {
        mbdevice_stats s;
        const dravink::json_ptr o = device_status_json({false, c.err}, s, 0, timeval{0, 0});
        // json_object_get lends a reference that o still owns, so only the dumped text is held
        // here.
        const dravink::json_text_ptr err(json_dumps(json_object_get(o.get(), "last_error"), 0));
        EXPECT_STREQ(err.get(), c.expected) << c.err;
    }
}

TEST(DeviceStatus, LastOkIsTheWallClockTimeOfTheRead) {
    // last_ok is written as local time, so the zone must be fixed, and tzset called, before the
    // message is built.
    setenv("TZ", "UTC", 1);
    tzset();
    mbdevice_stats s;
    // Read at monotonic 10.250 s; now is monotonic 12 s and wall 1700000000.5 s.
    s.last_ok_us = 10250000;
    // The read is 12.000 - 10.250 = 1.750 s old, and 1700000000.5 - 1.75 = 1699999998.75, which is
    // 22:13:18.750 UTC.
    const dravink::json_ptr o =
        device_status_json({true, 0}, s, 12000000, timeval{1700000000, 500000});
    EXPECT_STREQ(json_string_value(json_object_get(o.get(), "last_ok")), "2023-11-14 22:13:18.750");
}

TEST(DeviceStatus, LabelAndTopic) {
    mbdevice tcp{};
    tcp.is_tcp = 1;
    std::snprintf(tcp.ip, sizeof tcp.ip, "10.0.0.2");
    tcp.tcp_port = 502;
    mbdevice serial{};
    // is_tcp stays 0 from the zero-filled struct, so the topic takes the port name, its space
    // kept.
    std::snprintf(serial.port_name, sizeof serial.port_name, "Expansion Port1");
    EXPECT_EQ(device_status_topic("gw", tcp), "gw/devices/10.0.0.2:502");
    EXPECT_EQ(device_status_topic("gw", serial), "gw/devices/Expansion Port1");
}

}  // namespace
