// The poll thread: connects the devices, reads every due mapping entry at
// its own interval, stores what it read, hands entries to the publishing
// hook (or marks grouped ones for the group check) and, at the end, closes
// and frees the devices.
//
// Started by mbengine_start through mb_pthread_add; runs until it finds
// g_quit set at the end of a cycle, then sets eng->poll_ended. The hook and
// the group check run on this thread with no engine lock held.
//
// Between two cycles the thread pauses 1 ms, or longer when nothing can be
// due sooner: until the next entry is due, the next connection attempt or
// the next group check, at most one second. A cycle in which nothing is due
// does nothing the entries could see, so only the idle cycles are left out.
#pragma once

struct mbengine;

void mbtcp_task(mbengine *eng);

// Ends the poll thread's current pause, so that its next cycle (and with it
// a reconnection) starts at once. Any thread.
void mbengine_wake_poll(mbengine *eng) noexcept;
