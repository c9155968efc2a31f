// The TLS table: which settings lead to which library call, which log lines,
// and when the client must stay off the network.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "mqtt/mqtt_tls.h"

namespace {

// Checks the TLS decision in two layers. Table rows become a cfg_info through settings, and
// tls_plan_for turns that into a plan, which is compared with the row without a mosquitto client.
// The last test calls mqtt_tls_setup with a real client and real paths, where 1 means blocked and
// 0 means the connection may go ahead. That test needs mosquitto_lib_init before the client is
// created, and the client destroyed before the library is cleaned up.
struct tls_case {
    const char *label;
    int mode;
    const char *ca, *cert, *key;  // null: key missing; "" counts as missing too
    // When this is false the want_ paths below are not compared at all.
    bool call_set;
    const char *want_ca, *want_cert, *want_key;
    // Compared as a whole list, so number and order count: CA first, then certificate, then key.
    std::vector<std::string> messages;
    bool log_set_error;
};

// Expected as the CA in mode 2 when certificate and key are both there but no CA is set. Mode 1
// has no such fallback, and in mode 2 a missing certificate or key turns the absent CA into an
// error line as well.
const char *const bundle = "/etc/ssl/certs/ca-certificates.crt";

// clang-format off
const tls_case cases[] = {
    {"plain ignores files", 0, "ca", "crt", "key",
     false, nullptr, nullptr, nullptr, {}, false},
    {"unknown mode never connects", 7, "ca", "crt", "key",
     false, nullptr, nullptr, nullptr, {}, false},
    {"server check", 1, "ca", nullptr, nullptr,
     true, "ca", nullptr, nullptr, {}, false},
    {"server check sends no client cert", 1, "ca", "crt", "key",
     true, "ca", nullptr, nullptr, {}, false},
    {"server check without ca", 1, nullptr, "crt", "key",
     false, nullptr, nullptr, nullptr, {"[mqtt] cafile is invalid."}, false},
    {"empty ca is missing", 1, "", nullptr, nullptr,
     false, nullptr, nullptr, nullptr, {"[mqtt] cafile is invalid."}, false},
    {"mutual", 2, "ca", "crt", "key",
     true, "ca", "crt", "key", {}, false},
    {"mutual without cert", 2, "ca", nullptr, "key",
     false, nullptr, nullptr, nullptr, {"[mqtt] local_cert is invalid."}, false},
    {"mutual without cert and key", 2, "ca", "", "",
     false, nullptr, nullptr, nullptr,
     {"[mqtt] local_cert is invalid.", "[mqtt] local_key is invalid."}, false},
    {"mutual without key", 2, "ca", "crt", nullptr,
     false, nullptr, nullptr, nullptr, {"[mqtt] local_key is invalid."}, false},
    {"mutual with system bundle", 2, nullptr, "crt", "key",
     true, bundle, "crt", "key", {"[mqtt] mosquitto_tls_set : missing CA."}, true},
    {"mutual with nothing", 2, nullptr, nullptr, nullptr,
     false, nullptr, nullptr, nullptr,
     {"[mqtt] cafile is invalid.", "[mqtt] local_cert is invalid.",
      "[mqtt] local_key is invalid."}, false},
    {"mutual with key only", 2, "", nullptr, "key",
     false, nullptr, nullptr, nullptr,
     {"[mqtt] cafile is invalid.", "[mqtt] local_cert is invalid."}, false},
    {"mutual with cert only", 2, nullptr, "crt", nullptr,
     false, nullptr, nullptr, nullptr,
     {"[mqtt] cafile is invalid.", "[mqtt] local_key is invalid."}, false},
};
// clang-format on

cfg_text text(const char *s) {
    // Keeps an absent key (null) apart from one that is present but empty (""), so the rows can
    // show that both count as missing.
    return s ? cfg_text{s} : cfg_text{};
}

// Fields not set here, such as mqtt_ssltls_unknown, keep their defaults, so a row differs from the
// default configuration only in its mode and three files.
cfg_info settings(const tls_case &c) {
    cfg_info cfg;
    cfg.mqtt_ssltls = c.mode;
    cfg.mqtt_cafile = text(c.ca);
    cfg.mqtt_localcert = text(c.cert);
    cfg.mqtt_localkey = text(c.key);
    return cfg;
}

// Lets paths be compared by content instead of by address, and gives null a text of its own
// because building a std::string from a null pointer is undefined.
std::string str(const char *s) {
    return s ? s : "(none)";
}

TEST(MqttTlsPlan, EverySettingCombination) {
    for (const tls_case &c : cases) {
        SCOPED_TRACE(c.label);
        // Kept in a named variable for the whole pass, so that paths in the plan that point into
        // the configuration stay valid while they are compared.
        const cfg_info cfg = settings(c);
        const dravink::tls_plan plan = dravink::tls_plan_for(cfg);
        // Mode 7 is wanted too although it leads to no call: an unknown mode must not pass for a
        // plain connection.
        EXPECT_EQ(plan.wanted, c.mode != 0);
        EXPECT_EQ(plan.call_set, c.call_set);
        EXPECT_EQ(std::vector<std::string>(plan.messages.begin(), plan.messages.end()), c.messages);
        EXPECT_EQ(plan.log_set_error, c.log_set_error);
        if (!c.call_set) continue;
        EXPECT_EQ(str(plan.cafile), str(c.want_ca));
        EXPECT_EQ(str(plan.certfile), str(c.want_cert));
        EXPECT_EQ(str(plan.keyfile), str(c.want_key));
    }
}

// A mode the client does not know: blocked, with one line for the operator
// naming the key, the value as written and the known modes.
TEST(MqttTlsPlan, UnknownModeBlocksWithOneNotice) {
    cfg_info cfg;
    // The mode number stays at its default here; the unknown text alone has to block the client.
    cfg.mqtt_ssltls_unknown = "4294967295";
    // A CA is given so that a missing file cannot be what blocks the client.
    cfg.mqtt_cafile = "ca";
    const dravink::tls_plan plan = dravink::tls_plan_for(cfg);
    EXPECT_TRUE(plan.wanted);
    EXPECT_FALSE(plan.call_set);
    EXPECT_TRUE(plan.messages.empty());
    EXPECT_EQ(plan.notice,
              "[mqtt] mqtt_ssltls=4294967295 is not a known TLS setting (0 no TLS, 1 TLS with "
              "the broker's certificate checked, 2 mutual TLS): the client never connects");
    cfg.mqtt_ssltls_unknown = std::string(200, '9');
    // A long value is cut to 64 characters and marked with dots. The match starts at 19 because
    // "[mqtt] " takes 7 characters and "mqtt_ssltls=" takes 12.
    EXPECT_EQ(dravink::tls_plan_for(cfg).notice.find(std::string(64, '9') + "... is not"), 19u);
    EXPECT_EQ(mqtt_tls_setup(nullptr, cfg), 1);
    cfg.mqtt_ssltls_unknown.reset();
    EXPECT_TRUE(dravink::tls_plan_for(cfg).notice.empty());
}

// The library refuses files it cannot read; such a client must be blocked
// rather than fall back to a plain connection.
TEST(MqttTlsSetup, BlocksWhenTlsCannotBeSetUp) {
    mosquitto_lib_init();
    // A null id makes the library generate one, which it accepts only together with a clean
    // session (true).
    mosquitto *mosq = mosquitto_new(nullptr, true, nullptr);
    ASSERT_NE(mosq, nullptr);
    cfg_info cfg;
    cfg.mqtt_ssltls = 1;
    cfg.mqtt_cafile = "/nonexistent/ca.crt";
    EXPECT_EQ(mqtt_tls_setup(mosq, cfg), 1);
    cfg.mqtt_ssltls = 2;
    // Without a CA, mode 2 turns to the system bundle, so the unreadable certificate and key are
    // enough to block the client.
    cfg.mqtt_cafile.reset();
    cfg.mqtt_localcert = "/nonexistent/local.crt";
    cfg.mqtt_localkey = "/nonexistent/local.key";
    EXPECT_EQ(mqtt_tls_setup(mosq, cfg), 1);
    // The library only checks here that the file can be read.
    const std::string ca = testing::TempDir() + "mqtt_tls_test_ca.crt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // setup looks at the file.
    std::ofstream(ca) << "not a certificate\n";
    cfg.mqtt_ssltls = 1;
    cfg.mqtt_cafile = ca;
    EXPECT_EQ(mqtt_tls_setup(mosq, cfg), 0);
    std::remove(ca.c_str());
    cfg.mqtt_ssltls = 0;
    // Without TLS the client is not needed, so null passes; with mode 1 below, null blocks.
    EXPECT_EQ(mqtt_tls_setup(nullptr, cfg), 0);
    cfg.mqtt_ssltls = 1;
    EXPECT_EQ(mqtt_tls_setup(nullptr, cfg), 1);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
}

}  // namespace
