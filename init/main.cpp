// dravink-init: run by the router when it starts the add-on. Takes no
// arguments; its messages go to /tmp/dravink/dravink.log.
#include <cstdio>
#include <new>

#include "init/init_run.h"

int dravink_init_main(int, char **) {
    try {
        return dravink::init_run();
    } catch (const std::bad_alloc &) {
        // A settings file too large for this machine: nothing is launched.
        std::fputs("dravink-init: out of memory\n", stderr);
        return dravink::INIT_FAILED;
    }
}
