/*
 * Defines the shared flags, all zero until a thread stores a value.
 */
#include "base/flags.h"

std::atomic<int> g_quit{0};
std::atomic<int> g_mqtt_connected{0};
std::atomic<int> g_mb_start_polling{0};
