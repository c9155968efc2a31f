#include "engine/mbdevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/mono_clock.h"
#include "base/serial_port.h"
#include "engine/bus_lock.h"
#include "engine/device_stats.h"
#include "modbus/modbus.h"
#include "modbus/modbus_tcp.h"

namespace {

using dravink::log_level;

// A failed connection is tried again after this many seconds.
constexpr std::int64_t RECONNECT_INTERVAL_S = 10;

// The device part of a log line is "ip:port" for TCP and "port:framing" for
// serial devices; some messages also differ in their text.
void log_device(log_level level, const mbdevice &dev, const char *tcp_text,
                const char *serial_text) {
    if (dev.is_tcp)
        DLOG_AT(level, "[modbus] %s:%d %s", dev.ip, static_cast<int>(dev.tcp_port), tcp_text);
    else
        DLOG_AT(level, "[modbus] %s:%s %s", dev.port_name, mbdevice_framing_name(dev), serial_text);
}

void log_device(log_level level, const mbdevice &dev, const char *text) {
    log_device(level, dev, text, text);
}

modbus_ctx *create_tcp(const mbdevice &dev) {
    char port[16];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(dev.tcp_port));
    return modbus_ctx_new_tcp(dev.ip, port);
}

modbus_ctx *create_serial(const mbdevice &dev) {
    const serial_port_cfg *line = serial_port_settings(dev.serial_index);
    if (!line) return nullptr;
    modbus_ctx *ctx =
        dev.rtu
            ? modbus_ctx_new_rtu(dev.device, static_cast<int>(line->baudrate), line->parity[0],
                                 static_cast<int>(line->databits), static_cast<int>(line->stopbits))
            : modbus_ctx_new_ascii(dev.device, static_cast<int>(line->baudrate), line->parity[0],
                                   static_cast<int>(line->databits),
                                   static_cast<int>(line->stopbits));
    // The port's own pause before each request (base/serial_port.h).
    if (const int pre_write_ms = dravink::serial_pre_write_ms(dev.device); ctx && pre_write_ms > 0)
        modbus_ctx_set_pre_write_delay(ctx, pre_write_ms);
    return ctx;
}

void create_one(mbdevice &dev) {
    // A serial port without line settings gets no context and no message.
    const bool configurable = dev.is_tcp || serial_port_settings(dev.serial_index);
    if (!configurable) return;
    modbus_ctx *ctx = dev.is_tcp ? create_tcp(dev) : create_serial(dev);
    if (!ctx) {
        log_device(log_level::error, dev, "Error modbus create");
        return;
    }
    log_device(log_level::info, dev, "created");
    dev.ctx = ctx;
    // A unit address above 255 is refused here and the context keeps its
    // default; the entries that carry it are never polled or written.
    modbus_ctx_set_slave(ctx, static_cast<int>(dev.slave_id));
    modbus_ctx_set_response_timeout(ctx, dev.response_timeout / 1000,
                                    (dev.response_timeout % 1000) * 1000);
    // The pauses the device needs; all 0 unless configured.
    if (dev.is_tcp) {
        modbus_ctx_set_request_gap(ctx, g_cfg.mb_tcp_delay);
        modbus_ctx_set_connect_delay(ctx, g_cfg.mb_connect_delay);
    } else if (const serial_port_cfg *line = serial_port_settings(dev.serial_index)) {
        modbus_ctx_set_request_gap(ctx, line->delay_ms);
    }
}

void close_context(mbdevice &dev) {
    modbus_ctx_close(dev.ctx);
    modbus_ctx_set_socket(dev.ctx, -1);
}

void log_connecting(const mbdevice &dev) {
    if (dev.is_tcp) {
        const auto *tcp = static_cast<const modbus_tcp_data *>(dev.ctx->backend_data);
        DLOG("[modbus] %s:%d modbus connecting (modbus library:%s:%s)", dev.ip,
             static_cast<int>(dev.tcp_port), tcp->host, tcp->service);
    } else {
        log_device(log_level::info, dev, "modbus connecting");
    }
}

// Steps of one device that is not connected; caller holds the bus lock.
void connect_one(mbdevice &dev, mbdevice_stats &stats) {
    if (modbus_ctx_get_socket(dev.ctx) > 0) {
        close_context(dev);
        log_device(log_level::error, dev, "Error condition, close socket");
    }
    const std::int64_t now = dravink::mono_now_s();
    if (now < dev.next_connect_time) return;
    log_connecting(dev);
    if (modbus_ctx_connect(dev.ctx) == 0) {
        mbdevice_set_connected(dev, true);
        // Whatever a serial line holds from before belongs to no request.
        if (!dev.is_tcp) modbus_ctx_flush(dev.ctx);
        log_device(log_level::warn, dev, "connected");
        dev.next_connect_time = now;
    } else {
        const int err = errno;
        log_device(log_level::error, dev, "connect error (socket)", "connect error");
        dev.next_connect_time = now + RECONNECT_INTERVAL_S;
        stats.last_error.store(err, std::memory_order_relaxed);
    }
}

}  // namespace

mbdevice *mbdevice_find(mbdevice *head, const mbdevice *sub) noexcept {
    if (!sub) return nullptr;
    for (mbdevice *dev = head; dev; dev = dev->next_device) {
        if (sub->is_tcp) {
            if (dev->is_tcp && std::strcmp(dev->ip, sub->ip) == 0 && dev->tcp_port == sub->tcp_port)
                return dev;
        } else if (!dev->is_tcp && std::strcmp(dev->device, sub->device) == 0) {
            return dev;
        }
    }
    return nullptr;
}

const serial_port_cfg *serial_port_settings(std::int32_t index) noexcept {
    if (index < 0 || index >= CFG_SER_PORT_MAX) return nullptr;
    return &g_cfg.ser_port[index];
}

void mbdevice_drop_connection(mbdevice &dev) noexcept {
    close_context(dev);
    mbdevice_set_connected(dev, false);
}

std::uint8_t mbdevice_exception_code(int err) noexcept {
    if (err < MB_ERROR_BASE + 1 || err > MB_ERROR_BASE + MB_MAX_EXCEPTION_CODE) return 0;
    return static_cast<std::uint8_t>(err - MB_ERROR_BASE);
}

void mbdevice_log_mismatch(const mapdata_entry &e, const mbdevice &dev, int err) noexcept {
    if (err != MB_EBADDATA || !dev.ctx) return;
    const modbus_mismatch *m = modbus_ctx_mismatch(dev.ctx);
    if (!m) return;
    dravink::entry_log_at(dravink::log_level::error, e, dravink::entry_line::device,
                          "response mismatch, %s %d != %d (ret=%d)", m->field, m->received,
                          m->expected, err);
}

void mbdevice_note_exception(mapdata_entry &e, std::uint8_t code, bool every_time) noexcept {
    if (code == e.last_exception && !every_time) return;
    e.last_exception = code;
    mbdevice_log_exception(e, code);
}

bool mbdevice_end_exception(mapdata_entry &e) noexcept {
    if (e.last_exception == 0) return false;
    e.last_exception = 0;
    return true;
}

void mbdevice_log_exception(const mapdata_entry &e, std::uint8_t code) noexcept {
    DLOG_ERROR("[modbus] %s: id=%d, exception %d, fc=%d, address=%d", mbdevice_label(e.mbdevice),
               static_cast<int>(e.mbdevice.slave_id), code, static_cast<int>(e.fc), e.address);
}

void mbdevice_create(mbdevice &dev, dravink::bus_lock &bus) noexcept {
    std::lock_guard hold(bus.poll);
    create_one(dev);
}

void mbdevice_connect(mbdevice &dev, dravink::bus_lock &bus, mbdevice_stats &stats) noexcept {
    // ctx is written only by the device's poller. connected may be cleared
    // by the write thread right after this look; the reads of this cycle
    // see that under the bus lock and skip the device, and the write thread
    // cuts the pause short so that the next cycle reconnects.
    if (!dev.ctx) {
        log_device(log_level::error, dev, "Error modbus connecting");
        return;
    }
    if (mbdevice_connected(dev)) return;
    std::lock_guard hold(bus.poll);
    connect_one(dev, stats);
}

void mbdevice_disconnect(mbdevice &dev, dravink::bus_lock &bus) noexcept {
    if (!dev.ctx) return;
    std::lock_guard hold(bus.poll);
    mbdevice_drop_connection(dev);
    log_device(log_level::warn, dev, "modbus disconnected");
}

void mbdevice_destroy(mbdevice &dev, dravink::bus_lock &bus) noexcept {
    if (!dev.ctx) return;
    std::lock_guard hold(bus.poll);
    modbus_ctx_free(dev.ctx);
    dev.ctx = nullptr;
    log_device(log_level::info, dev, "modbus free");
}
