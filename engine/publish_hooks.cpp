#include "engine/publish_hooks.h"

std::atomic<mb_recv_extension_fn> mb_recv_extension{nullptr};
