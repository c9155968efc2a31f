// Helpers shared by the library's test files.
#pragma once

#include <memory>

#include "modbus/modbus.h"

struct CtxFree {
    void operator()(modbus_ctx *ctx) const { modbus_ctx_free(ctx); }
};
using CtxPtr = std::unique_ptr<modbus_ctx, CtxFree>;

// Closes a connected context at scope exit, as the engine does.
struct CtxConnection {
    explicit CtxConnection(modbus_ctx *c) : ctx(c) {}
    ~CtxConnection() {
        if (ctx && ctx->descriptor != -1) {
            modbus_ctx_close(ctx);
            modbus_ctx_set_socket(ctx, -1);
        }
    }
    modbus_ctx *ctx;
};
