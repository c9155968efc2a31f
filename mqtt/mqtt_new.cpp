#include "mqtt/mqtt_new.h"

#include <dlfcn.h>
#include <mosquitto.h>
#include <sys/socket.h>

#include <cerrno>

#include "mqtt/mqtt_step.h"

namespace {

// Set on the thread that creates a client, for that call only.
thread_local bool refuse_pair = false;

using socketpair_fn = int (*)(int, int, int, int *);

socketpair_fn system_socketpair() noexcept {
    static const socketpair_fn fn =
        reinterpret_cast<socketpair_fn>(::dlsym(RTLD_NEXT, "socketpair"));
    return fn;
}

}  // namespace

// The library's socketpair, as the dynamic linker binds it (see the header).
extern "C" int socketpair(int domain, int type, int protocol, int sv[2]) noexcept {
    if (refuse_pair) {
        errno = EMFILE;
        return -1;
    }
    const socketpair_fn fn = system_socketpair();
    if (!fn) {
        errno = ENOSYS;
        return -1;
    }
    return fn(domain, type, protocol, sv);
}

mosquitto *mqtt_new_client(const char *id, bool clean_session, void *userdata) noexcept {
    refuse_pair = mqtt_step_has_wake();
    mosquitto *mosq = mosquitto_new(id, clean_session, userdata);
    refuse_pair = false;
    return mosq;
}
