// The write thread: takes the queued write requests in order and executes
// each one on the device of its entry, under the bus lock, between two reads
// of the poll thread. The outcome is only logged.
//
// Started by mbengine_start through mb_pthread_add. Sleeps on the queue's
// condition while the queue is empty; once woken it executes every queued
// request, including those added meanwhile, before it looks at g_quit again.
// At g_quit it prints "modbus w free" and ends, leaving queued requests to
// mbengine_stop.
#pragma once

#include "engine/mbwrite_queue.h"

struct mbengine;

void mbtcp_write_task(mbengine *eng);

// Executes one request (the thread's step; the engine's tests call it too).
// Takes the bus lock itself.
void mbwrite_execute(mbengine *eng, const mbwrite_req &req) noexcept;
