// Creating the client without libmosquitto's own wake-up pair.
//
// libmosquitto gives every client a socket pair and writes one byte to it
// for each packet it queues, so that mosquitto_loop, which waits on the other
// end, wakes up. The main thread never calls mosquitto_loop while it has an
// eventfd of its own (mqtt/mqtt_step.h): nobody would read the pair, which
// fills within a few thousand packets, and from then on every message
// published and every acknowledgement queued would cost a write that fails.
// The library does without the pair when it cannot make one (each of its
// uses is guarded), so the client is created while socketpair is refused on
// the creating thread.
//
// The refusal: the program defines socketpair itself, the dynamic linker
// binds the library's call to that definition, and it fails with EMFILE
// while this thread creates a client; every other call goes on to the C
// library's.
#pragma once

struct mosquitto;

// mosquitto_new(id, clean_session, userdata), without the wake-up pair when
// the network step has its eventfd (mqtt_step_setup ran and succeeded);
// otherwise with it, since mosquitto_loop then waits on it. Null when the
// library cannot create the client. Main thread, in mqtt_init.
mosquitto *mqtt_new_client(const char *id, bool clean_session, void *userdata) noexcept;
