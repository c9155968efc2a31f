// The status task: publishes each device's status message
// (status/device_status.h) when its connection or latest failure changed
// (looked at four times a second and at once on a new broker connection, at
// most one such message a second per device), and otherwise every
// "status_interval" seconds; after every new broker connection all of them,
// since a broker may have lost what it retained.
//
// Started by the lifecycle on the main thread after the engine, only when
// "status_topic" is given; stopped (and joined) before the engine stops. The
// task runs on a thread of its own, so the poll thread only bumps counters.
#pragma once

#include "config/config.h"

// Starts the task for cfg (must outlive it); does nothing without a status
// topic or when the thread cannot be started (logged).
void status_task_start(const cfg_info &cfg);

// Ends the task and waits for it; does nothing when it does not run.
void status_task_stop();
