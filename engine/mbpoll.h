// The poll thread: connects the devices, reads every due mapping entry at
// its own interval, stores what it read, hands entries to the publishing
// hook (or marks grouped ones for the group check) and, at the end, closes
// and frees the devices.
//
// Started by mbengine_start through mb_pthread_add; runs until it finds
// g_quit set at the end of a cycle, then sets eng->poll_ended. The hook and
// the group check run on this thread with no engine lock held.
#pragma once

struct mbengine;

void mbtcp_task(mbengine *eng);
