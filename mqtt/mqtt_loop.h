// The daemon's main loop: the MQTT network loop on the main thread, for the
// rest of the process's life.
#pragma once

// Subscribes every listed topic, then runs network steps (mqtt/mqtt_step.h)
// until one fails; records and logs the failure, waits (10 seconds, or the
// back-off of mqtt_reconnect_max: mqtt/reconnect_backoff.h), reconnects
// (unless the client is blocked, mqtt_client_blocked) and starts over.
// Returns only when g_quit is set or a reload is asked for; a stop or reload
// request (base/stop_request.h) ends a network step or the pause at once.
// After every step, messages held for the broker are handed over
// (mqtt/mqtt_delivery.h) and freed heap goes back to the system once a
// backlog has drained (base/heap_return.h). Main thread, after every other
// thread has been started; every MQTT callback runs inside it.
void mqtt_pub_sub_loop();
