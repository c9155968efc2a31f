// The polling engine: one record for the whole process that owns the device
// list, the poll and write threads, the devices' bus locks and the write
// queue.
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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/bus_lock.h"
#include "engine/device_stats.h"
#include "engine/group_check.h"
#include "engine/mbpoll.h"
#include "engine/mbworker.h"
#include "engine/mbwrite_queue.h"
#include "engine/poll_plan.h"
#include "mapping/read_plan.h"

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

    // One bus lock per device, in list order (mbengine_bus): held around every
    // use of the device's Modbus context, so one transaction at a time runs
    // on each device; the poll and the write thread take turns on it
    // (engine/bus_lock.h). Made by mbengine_start before the threads start.
    std::unique_ptr<dravink::bus_lock[]> buses;
    // One record of counters per device, in list order (mbengine_stats),
    // made with the bus locks.
    std::unique_ptr<mbdevice_stats[]> stats;
    // The write requests, with the condition the write thread sleeps on.
    dravink::write_queue queue;

    // The poll thread's pause between cycles, which the write thread (after
    // it dropped a connection) and mbengine_stop cut short.
    std::mutex pause_lock;
    std::condition_variable pause_wake;
    bool pause_cut = false;  // under pause_lock

    std::int32_t startup_delay = 0;  // s, as handed to mbengine_start
    // How the devices are polled, from the configuration at mbengine_start:
    // the read plan's limits, and a worker per device (mb_parallel).
    dravink::merge_limits merge;
    bool parallel = false;

    // The one poll thread's working state (poll thread only), without
    // workers.
    mbpoll_state poll;
    // With a worker per device: the plan of every device, made by
    // mbengine_start, each device's part used by its worker alone, and the
    // workers in device order (engine/mbworker.h).
    poll_plan plan;
    std::unique_ptr<mbworker[]> workers;
    std::vector<int> entry_device;  // by entry id: the index of its device, or -1
    // Held while a grouped entry is stored and marked, and by the group
    // check, whose state it guards: pollers of several devices meet there.
    // Taken inside a bus lock (never the other way round) and around the
    // group message's publish.
    std::mutex group_lock;
    group_state group;
    // Polling threads that have not yet ended their first cycle.
    std::atomic<int> first_cycles_left{0};
};

// The one engine record.
extern mbengine g_mbengine;

// The bus lock of a device of the engine's list. Any thread, once
// mbengine_start has returned.
dravink::bus_lock &mbengine_bus(mbengine *eng, const mbdevice &dev) noexcept;

// The counters of a device of the engine's list. Any thread, once
// mbengine_start has returned (the poll thread from its start).
mbdevice_stats &mbengine_stats(mbengine *eng, const mbdevice &dev) noexcept;

// The device list with its bus locks and counters, for the read plan. Any
// thread, once mbengine_start has returned.
poll_devices mbengine_devices(mbengine *eng) noexcept;

// The queue a write request for the entry with this id goes to: the write
// thread's, or with a worker per device the queue of the entry's device;
// null when no device has the entry. Any thread, once mbengine_start has
// returned.
dravink::write_queue *mbengine_write_queue(mbengine *eng, std::int32_t id) noexcept;

// Builds the device list from the mapping table (every entry gets the
// response timeout in ms), prints the device summary to standard output when
// the table is not empty, logs each entry whose unit address cannot be sent
// (above 255; never read or written), and starts the poll thread and the
// write thread, or with mb_parallel one worker per device. The read plan's
// limits and mb_parallel come from g_cfg. Returns at once; a thread that
// cannot be started is reported and the engine works without it.
void mbengine_start(int response_timeout_ms, int startup_delay_s);

// Wakes both threads and waits until they have ended (each finishes the
// request or read in progress, nothing more), logs every request still
// queued as dropped, frees them and prints "modbus destroy (q=%d)". Main
// thread, after g_quit was set.
void mbengine_stop();

// Starts a thread running fn(&g_mbengine) into *handle. Returns 0, or -1
// after printing "mb_pthread_add: error pthread_create" when the thread
// cannot be created (*handle then stays not joinable).
int mb_pthread_add(void (*fn)(mbengine *), std::thread *handle) noexcept;
