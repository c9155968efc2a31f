// A device's poll worker (mb_parallel=1): one thread per device (a TCP
// endpoint, or a serial port with every unit on its line) that creates,
// connects and closes the device, reads its requests of the read plan and
// executes its writes, so that a slow, dead or reconnecting device never
// delays another's reads or writes.
//
// Writes to the device wait in the worker's own queue, with the bounds of
// the write queue (mb_write_queue_max, mb_write_max_age), and are executed
// between the worker's reads in the order they were queued: a waiting write
// goes before the next read, and a backlog of writes lets one read through
// after each write, as the bus lock shares a device between the poll and
// the write thread without workers. Publishing, the group check, the
// custom messages, the status and the acknowledgements are those of the
// one poll thread; the group check runs on the workers of devices with
// grouped entries, one at a time (engine/group_check.h).
//
// Each worker costs a thread (its stack is touched only as deep as a read
// and a publish go) and its pass's two 2000-byte buffers; the JSON
// message a publisher keeps is per thread (publish/message_cache.h).
//
// Started by mbengine_start, stopped by mbengine_stop (which wakes each
// queue and joins each thread).
#pragma once

#include <thread>

#include "engine/block_read.h"
#include "engine/mbwrite_queue.h"
#include "engine/poll_plan.h"

struct mbengine;

struct mbworker {
    poll_device *device = nullptr;  // in the engine's plan
    std::thread thread;             // not joinable when it could not be started
    dravink::write_queue queue;     // the device's writes
    poll_pass pass;
};

// The worker's thread body: the device's start-up, cycles and end.
void mbworker_task(mbengine *eng, mbworker *w);
