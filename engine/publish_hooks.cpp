/*
 * Defines the publishing hooks, each null until one is installed.
 */
#include "engine/publish_hooks.h"

std::atomic<mb_recv_extension_fn> mb_recv_extension{nullptr};
std::atomic<mb_group_send_fn> mb_group_send{nullptr};
std::atomic<mb_deadband_fn> mb_deadband_check{nullptr};
