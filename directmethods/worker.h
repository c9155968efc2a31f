// The direct-method worker's shared pieces, for the files of this folder:
// the process-wide job queue (filled by direct_methods_find_topic on the MQTT
// thread, emptied by the worker thread) and the stop question the worker
// asks while it waits for a script.
#pragma once

#include "directmethods/job_queue.h"

namespace dravink {

direct_method_queue &direct_methods_queue() noexcept;

// True once the daemon stops (g_quit) or the worker is being stopped. Any
// thread.
bool direct_methods_stopping() noexcept;

}  // namespace dravink
