// The client is made without the library's wake-up socket pair, which the
// network step never reads (each queued packet would write a byte to it);
// every other socketpair call of the process still works.
#include <dirent.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "mqtt/mqtt_new.h"
#include "mqtt/mqtt_step.h"

namespace {

// Sockets among this process's open descriptors.
int open_sockets() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (const dirent *e = ::readdir(d)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0)
            ++n;
    }
    ::closedir(d);
    return n;
}

TEST(MqttNewClient, MadeWithoutTheLibrarysWakeUpPair) {
    mosquitto_lib_init();
    mqtt_step_setup();
    ASSERT_TRUE(mqtt_step_has_wake());
    const int before = open_sockets();

    mosquitto *plain = mosquitto_new(nullptr, true, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(open_sockets(), before + 2);  // what the library does by itself
    mosquitto_destroy(plain);
    EXPECT_EQ(open_sockets(), before);

    mosquitto *ours = mqtt_new_client("dravink-test", true, nullptr);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(open_sockets(), before);
    // A client without the pair still queues what it is given.
    EXPECT_EQ(mosquitto_publish(ours, nullptr, "t", 1, "x", 1, false), MOSQ_ERR_NO_CONN);
    mosquitto_destroy(ours);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(::write(pair[0], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pair[1], &c, 1), 1);
    ::close(pair[0]);
    ::close(pair[1]);
    mosquitto_lib_cleanup();
}

}  // namespace
