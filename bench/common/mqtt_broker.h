// What a benchmark needs to run the daemon's MQTT client: a private /tmp, so
// that the daemon's fixed paths there (log, connection-state file) are not
// the host's, and Debian's mosquitto on a free loopback port, started by the
// constructor and stopped by the destructor (by its own pid).
#pragma once

#include <sys/types.h>

namespace bench {

// Moves this process into a mount namespace of its own with a fresh tmpfs
// on /tmp. Needs root; false when that cannot be done.
bool private_tmp();

class mqtt_broker {
  public:
    // Writes its configuration under /tmp and waits until it listens, on
    // port, or on a free port when port is 0 (a broker that comes back after
    // an outage takes the port of the one before).
    explicit mqtt_broker(int port = 0);
    ~mqtt_broker();
    mqtt_broker(const mqtt_broker &) = delete;
    mqtt_broker &operator=(const mqtt_broker &) = delete;

    int port() const { return port_; }

  private:
    int port_;
    pid_t pid_ = -1;
};

}  // namespace bench
