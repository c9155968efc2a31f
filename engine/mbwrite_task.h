// The write thread: takes the queued write requests in order and executes
// each one on the device of its entry, under that device's bus lock, between
// two reads of the poll thread on that device (engine/bus_lock.h); the other
// devices are read meanwhile. The outcome is only logged.
//
// Started by mbengine_start through mb_pthread_add. Sleeps on the queue's
// condition while the queue is empty; once woken it executes the queued
// requests, including those added meanwhile, in order. It looks at g_quit
// before each request, so a backlog to a slow device cannot hold up the
// stop: at g_quit it finishes the request in progress (one that gets the bus
// only after g_quit is logged as dropped instead: the poll thread has closed
// the connection by then), prints "modbus w free" and ends, leaving what is
// still queued to mbengine_stop, which logs each one.
#pragma once

#include "engine/mbwrite_queue.h"

struct mbengine;

void mbtcp_write_task(mbengine *eng);

// Logs a request dropped at the stop: "[modbus] <label>: id=<unit>,
// fc=<fc>, address=<address>, write dropped at stop", and answers its ack as
// dropped. Main thread, in mbengine_stop.
void mbwrite_log_dropped(const mbwrite_req &req) noexcept;

// Executes one request (the thread's step; the engine's tests call it too).
// Takes the device's bus lock itself. A request that waited longer than the
// queue's maximum age by the time it has the bus is dropped with the line
// "<entry prefix>write dropped after %lld ms in the queue (limit %lld ms)".
// Counts the write in the device's counters, answers the request's ack
// (engine/mbwrite_outcome.h) once the bus is released, and returns the
// outcome: a request that fails on a device that was not connected is
// not_connected, whatever the failure was.
mbwrite_outcome mbwrite_execute(mbengine *eng, const mbwrite_req &req) noexcept;
