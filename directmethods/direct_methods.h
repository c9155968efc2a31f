// Direct methods: an MQTT request on a configured topic runs the router's
// script of that slot with the payload as its one argument, and the
// configured answer goes back on the response topic paired with the request.
//
// Up to ten slots (cfg_info::direct_method, slot 0 = key number 1 = script
// /tmp/dravink/script-1.sh). The MQTT thread only matches and queues; one
// worker thread runs the scripts one at a time, in the order they were
// queued, and publishes the answers. The lifecycle starts the worker at
// start-up whether or not direct methods are enabled, and stops it at
// shutdown.
#pragma once

#include <cstdint>

struct cfg_info;

// Offers one received message to the direct methods: with direct methods
// enabled, queues one job for every slot whose topic matches (the inbound
// rule of mqtt/inbound_topic.h; only a trailing "#" is a wildcard), in slot
// order, and logs the "find topic" lines. The job holds copies of topic and
// payload (the payload up to its first NUL byte), except for a payload too
// long to be one argument of the script's command line (command_line.h):
// that one is said, not copied, and answered with the fail text; cfg is borrowed and must
// live until the worker has stopped. A job beyond the queue's bound is
// dropped with a "queue full" line; one for which memory runs out, or that
// comes once the worker was stopped, with the trigger error line. Does
// nothing when cfg, topic or payload is null or when direct methods are
// disabled.
// MQTT thread, from the lifecycle's message handler, after the write path.
void direct_methods_find_topic(const cfg_info *cfg, const char *topic,
                               const char *payload) noexcept;

// Starts the worker thread (direct_methods_task). Returns 0, or -1 (logged)
// when the thread cannot be created; jobs then stay queued until shutdown.
// Main thread, before the MQTT loop; again after direct_methods_stop when
// the daemon reloads its settings (requests are then taken again).
int direct_methods_start() noexcept;

// Stops the worker: no further job is queued or started, a script still
// running has its process group ended and is answered with its fail text,
// the thread is joined, and the jobs still queued are freed. Returns within
// about a tenth of a second of being called (the worker's longest wait), or
// a second more for a script the system cannot end at once (stuck in the
// kernel), never waiting for a script to end by itself. Main thread, in the
// shutdown sequence after g_quit was set; never from a signal handler. Safe
// to call when the worker never started, and more than once.
void direct_methods_stop() noexcept;

// Runs one job: logs "exec start", builds the command line (the script of
// slot + 1, a blank, the payload as one single-quoted word) and logs it
// ("execute"), runs it with "/bin/sh -c" in a new session with the output of
// the script logged in pieces ("exec-print"), logs "exec resp" and answers
// with the slot's ok text when the script exited with status 0 and its fail
// text otherwise. A script still running after "direct_method_timeout"
// seconds (cfg; 0: no limit), or when the worker is being stopped, has its
// process group ended, with a line saying which, and fails. While the run
// directory is refused (config/run_dir.h) no script is run: a line says so
// and the fail text answers. Nothing is answered when the pipe or the
// process cannot be created. Worker thread; topic and payload are borrowed
// for the call.
void direct_methods_exec(std::uint32_t slot, const cfg_info *cfg, const char *topic,
                         const char *payload) noexcept;

// Answers a request whose payload could never be a script's argument
// (find_topic said why): no script runs, the slot's fail text answers, as
// for a script the system could not start. Worker thread.
void direct_methods_refuse(std::uint32_t slot, const cfg_info *cfg, const char *topic) noexcept;

// Answers a request: publishes text with send_message on the response topic
// made from topic (resp_topic.h: "res/200" when success, "res/400"
// otherwise), then logs the topic and the text. A topic that gives no
// response topic logs "[mqtt] direct method resp error" and publishes
// nothing; a null topic or text does nothing at all. Worker thread.
void direct_methods_resp(const char *topic, bool success, const char *text) noexcept;
