// The polling engine: one record for the whole process that owns the device
// list, the poll and write threads, the bus lock and the write queue.
//
// Called by main on the main thread: mbengine_start once after the mapping
// table is loaded and before the MQTT loop starts; mbengine_stop in the
// shutdown sequence, after g_quit was set. Everything else in engine/ runs on
// the two threads started here (engine/mbpoll.h, engine/mbwrite_task.h) or
// queues work for them (engine/mbwrite_queue.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/group_check.h"
#include "engine/mbpoll.h"
#include "engine/mbwrite_queue.h"

struct mbdevice;

struct mbengine {
    // The device records, in the order of their first mapping entry, linked
    // through mbdevice::next_device. Built by mbengine_start before the
    // threads start and never changed while they run.
    mbdevice *device_head = nullptr;
    mbdevice *device_tail = nullptr;
    std::int32_t device_count = 0;

    std::thread poll_thread;   // not joinable when it could not be started
    std::thread write_thread;  // likewise

    // Held around every use of a Modbus context, so one transaction runs at
    // a time in the whole process. Never held together with another lock.
    std::mutex bus_lock;
    // Write requests waiting for bus_lock. A mutex does not hand itself to a
    // waiter, so the poll thread, which takes the bus again right after each
    // read, steps aside while this is non-zero: a write then waits for at
    // most the read in progress.
    std::atomic<int> bus_writers{0};
    // The write requests, with the condition the write thread sleeps on.
    dravink::write_queue queue;

    // The poll thread's pause between cycles, which the write thread (after
    // it dropped a connection) and mbengine_stop cut short.
    std::mutex pause_lock;
    std::condition_variable pause_wake;
    bool pause_cut = false;  // under pause_lock

    std::int32_t startup_delay = 0;  // s, as handed to mbengine_start

    // The poll thread's working state and the group check's (poll thread only).
    mbpoll_state poll;
    group_state group;
};

// The one engine record.
extern mbengine g_mbengine;

// Builds the device list from the mapping table (every entry gets the
// response timeout in ms), prints the device summary to standard output when
// the table is not empty, logs each entry whose unit address cannot be sent
// (above 255; never read or written), and starts the poll thread and the
// write thread. Returns at once; a thread that cannot be started is reported
// and the engine works without it.
void mbengine_start(int response_timeout_ms, int startup_delay_s);

// Wakes the write thread, waits until both threads have ended, frees the
// requests still queued and prints "modbus destroy (q=%d)". Main thread,
// after g_quit was set.
void mbengine_stop();

// Starts a thread running fn(&g_mbengine) into *handle. Returns 0, or -1
// after printing "mb_pthread_add: error pthread_create" when the thread
// cannot be created (*handle then stays not joinable).
int mb_pthread_add(void (*fn)(mbengine *), std::thread *handle) noexcept;
