// The custom message task: the thread that sends the outbound templates by
// their rules (customize_schedule.h) once the polling engine has finished
// its first cycle (g_mb_start_polling).
//
// Between passes it sleeps until the next periodic template is due (at
// least 1 ms after the pass, at most 1 s), or until a flag it watches
// changes (connection up or down, first poll cycle done, stop), so an idle
// task costs next to nothing and a connection change is seen at once.
//
// start and stop are called by the lifecycle on the main thread. The task
// reads the configuration record it was started with and the mapping table;
// both must stay until stop_customize_msg_task has returned.
#pragma once

struct cfg_info;

// Starts the task for cfg, a thread named "dravink-custom": logs "[mqtt cust]
// customize_msg_task : startup" on it. Nothing for a null record or while a task runs; a
// thread that cannot be created is not reported.
void start_customize_msg_task(const cfg_info *cfg) noexcept;

// Ends the task and waits for it: it stops before its next send, so the wait
// lasts at most one send in progress. Nothing when no task runs.
void stop_customize_msg_task() noexcept;

// The thread body: passes until g_quit is set or the task is stopped.
// Returns at once for a null record.
void customize_msg_task(const cfg_info *cfg) noexcept;
